#include "package/picture_prefetch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/scoped_home.h"
#include "support/scripted_server.h"
#include "util/image_fetch.h"
#include "util/socket_pool.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;
using test::http_response;
using test::Reply;
using test::ScriptedServer;

std::string picture(const std::string& name) {
  return std::string("\xFF\xD8\xFF\xE0", 4) + name + std::string(500, 'p');
}

bool never() { return false; }

class PicturePrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_pool_init();
    std::string pattern = (fs::temp_directory_path() / "zuzi-prefetch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Each path answers with a picture named after it; /bad answers a page first.
    server_.set_handler([this](const test::Request& request) {
      if (request.target == "/bad.jpg" && badAnswers_.fetch_add(1) == 0) {
        return Reply::whole(http_response("<html></html>"));
      }
      return Reply::whole(http_response(picture(request.target)));
    });
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  PictureFetch fetch(const std::string& name) {
    PictureFetch f;
    f.address = server_.url("/" + name);
    f.path = (folder_ / name).string();
    return f;
  }
  int requests_of(const std::string& target) {
    int n = 0;
    for (const test::Request& r : server_.requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  ScriptedServer server_;
  std::atomic<int> badAnswers_{0};
  fs::path folder_;
};

TEST_F(PicturePrefetchTest, OutcomesComeInTheTakersOrderAndEachPathIsFetchedOnce) {
  PicturePrefetch prefetch(4, never);
  for (const char* name : {"a.jpg", "bad.jpg", "c.jpg", "a.jpg"}) prefetch.queue(fetch(name));
  EXPECT_EQ(prefetch.pending(), 3);
  EXPECT_TRUE(prefetch.known(fetch("c.jpg").path));

  // Taken in an order of the taker's own, with one that was never queued.
  for (const char* name : {"c.jpg", "late.jpg", "a.jpg"}) {
    SCOPED_TRACE(name);
    PictureOutcome outcome = prefetch.take(fetch(name), never);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.result, IMAGE_FETCH_OK) << outcome.error;
    EXPECT_TRUE(outcome.retryLines.empty());
    EXPECT_EQ(read_file(folder_ / name), picture(std::string("/") + name));
  }
  // The picture that needed its retry brings the line written before it.
  PictureOutcome bad = prefetch.take(fetch("bad.jpg"), never);
  EXPECT_EQ(bad.result, IMAGE_FETCH_OK) << bad.error;
  ASSERT_EQ(bad.retryLines.size(), 1u);
  EXPECT_NE(bad.retryLines[0].find("下载的图片格式不受支持\r\n重试一次..."), std::string::npos);
  EXPECT_EQ(prefetch.pending(), 0);
  prefetch.finish();
  EXPECT_EQ(requests_of("/a.jpg"), 1);
  EXPECT_EQ(requests_of("/bad.jpg"), 2);
  EXPECT_TRUE(fs::exists(folder_ / "a.jpg"));
}

TEST_F(PicturePrefetchTest, FinishRemovesWhatWasNeverTaken) {
  PicturePrefetch prefetch(2, never);
  prefetch.queue(fetch("kept.jpg"));
  prefetch.queue(fetch("ahead.jpg"));
  ASSERT_EQ(prefetch.take(fetch("kept.jpg"), never).result, IMAGE_FETCH_OK);
  ASSERT_TRUE(server_.wait_for_requests(2));
  prefetch.finish();
  EXPECT_TRUE(fs::exists(folder_ / "kept.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "ahead.jpg"));
  // After the finish nothing more is fetched.
  EXPECT_TRUE(prefetch.take(fetch("after.jpg"), never).cancelled);
  EXPECT_EQ(requests_of("/after.jpg"), 0);
}

TEST_F(PicturePrefetchTest, WhileHeldOnlyThePictureTakenIsFetched) {
  std::atomic<bool> held{true};
  PicturePrefetch prefetch(3, [&held] { return held.load(); });
  prefetch.queue(fetch("one.jpg"));
  prefetch.queue(fetch("two.jpg"));
  EXPECT_EQ(prefetch.take(fetch("two.jpg"), never).result, IMAGE_FETCH_OK);
  EXPECT_EQ(requests_of("/one.jpg"), 0);
  held = false;
  EXPECT_EQ(prefetch.take(fetch("one.jpg"), never).result, IMAGE_FETCH_OK);
}

// The held threads sleep until woken: a release followed by wake() sets them fetching
// ahead again, with nothing taken.
TEST_F(PicturePrefetchTest, AReleaseWakesTheHeldThreads) {
  std::atomic<bool> held{true};
  PicturePrefetch prefetch(2, [&held] { return held.load(); });
  EXPECT_EQ(prefetch.take(fetch("first.jpg"), never).result, IMAGE_FETCH_OK);
  prefetch.queue(fetch("ahead1.jpg"));
  prefetch.queue(fetch("ahead2.jpg"));
  held = false;
  prefetch.wake();
  EXPECT_TRUE(server_.wait_for_requests(3));
  EXPECT_EQ(requests_of("/ahead1.jpg") + requests_of("/ahead2.jpg"), 2);
}

TEST_F(PicturePrefetchTest, AStopWhileWaitingCancelsTheFetchInFlight) {
  ScriptedServer slow;
  slow.set_default_reply(
      Reply::whole("HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + picture("slow"))
          .then_pause(std::chrono::seconds(60)));
  PictureFetch f;
  f.address = slow.url("/slow.jpg");
  f.path = (folder_ / "slow.jpg").string();
  PicturePrefetch prefetch(2, never);
  // The stop comes once the picture is on its way, and wakes the taker.
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    slow.wait_for_requests(1);
    stop = true;
    prefetch.wake();
  });
  PictureOutcome outcome = prefetch.take(f, [&stop] { return stop.load(); });
  stopper.join();
  EXPECT_TRUE(outcome.cancelled);
  prefetch.finish();  // returns without waiting for the receive time-out
  EXPECT_FALSE(fs::exists(f.path));
  EXPECT_EQ(slow.request_count(), 1);
}

}  // namespace
}  // namespace zuzi
