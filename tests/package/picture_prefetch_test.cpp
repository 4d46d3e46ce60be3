/*
 * Runs PicturePrefetch against a scripted HTTP server and checks the outcomes handed to the taker,
 * the files left on disk and the requests the server counted. A test queues fetches, takes them in
 * an order of its own and then calls finish(), which ends the fetching and clears away what was
 * not taken. The fixture's server builds its picture from the request target, so the contents of a
 * file show which address it came from. Hold and stop conditions are atomics read through
 * callbacks, and wake() makes sleeping threads or a waiting taker look at them again.
 */
#include "package/picture_prefetch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/named_picture.h"
#include "support/picture_bytes.h"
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

// The server passes the request target, leading slash included, so a comparison with a saved file
// must use "/a.jpg" and not "a.jpg".
std::string picture(const std::string& name) { return test::named_jpeg(name); }

// Serves both as the hold condition given to the constructor and as the stop condition given to
// take().
bool never() { return false; }

class PicturePrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_pool_init();
    std::string pattern = (fs::temp_directory_path() / "zuzi-prefetch-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so pattern holds the real folder name
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Each path answers with a picture named after it; /bad answers a page first.
    server_.set_handler([this](const test::Request& request) {
      // fetch_add gives the count before this request: the first request for /bad.jpg sees 0 and
      // gets the page, the second sees 1 and falls through to the picture. Other targets leave the
      // counter alone.
      if (request.target == "/bad.jpg" && badAnswers_.fetch_add(1) == 0) {
        return Reply::whole(http_response("<html></html>"));
      }
      return Reply::whole(http_response(picture(request.target)));
    });
  }
  void TearDown() override {
    std::error_code ec;
    // With the error code passed in, a folder that cannot be removed does not throw out of the
    // teardown.
    fs::remove_all(folder_, ec);
  }

  // Address and path both follow from the name, so two calls with one name describe the same
  // fetch; the tests rely on this to queue a picture and take it later.
  PictureFetch fetch(const std::string& name) {
    PictureFetch f;
    f.address = server_.url("/" + name);
    f.path = (folder_ / name).string();
    return f;
  }
  int temporaries_left() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      n += entry.path().filename().string().find(".zuzi-tmp-") != std::string::npos ? 1 : 0;
    }
    return n;
  }
  // Counts retries too, and compares the whole target, so the name needs its leading slash.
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
  // Four calls but three paths: the second a.jpg adds nothing, which gives the 3 below and the
  // single request for /a.jpg at the end.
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
  // An assertion that ends the test, because the next line reads element 0.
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
  // Waits until the request for ahead.jpg has reached the server. Without this, finish() could
  // come before that fetch began, and the missing file would prove nothing.
  ASSERT_TRUE(server_.wait_for_requests(2));
  prefetch.finish();
  EXPECT_TRUE(fs::exists(folder_ / "kept.jpg"));
  EXPECT_FALSE(fs::exists(folder_ / "ahead.jpg"));
  EXPECT_EQ(temporaries_left(), 0);
  // After the finish nothing more is fetched.
  EXPECT_TRUE(prefetch.take(fetch("after.jpg"), never).cancelled);
  EXPECT_EQ(requests_of("/after.jpg"), 0);
}

TEST_F(PicturePrefetchTest, WhileHeldOnlyThePictureTakenIsFetched) {
  std::atomic<bool> held{true};
  // The callback refers to held, so held must be declared before the prefetcher and outlive it.
  PicturePrefetch prefetch(3, [&held] { return held.load(); });
  prefetch.queue(fetch("one.jpg"));
  prefetch.queue(fetch("two.jpg"));
  // Takes the second of the queue first: a take goes through while held, and it must not set off
  // the fetch of one.jpg.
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
  // Three requests are first.jpg, taken while held, and the two queued ones, which nobody takes.
  EXPECT_TRUE(server_.wait_for_requests(3));
  EXPECT_EQ(requests_of("/ahead1.jpg") + requests_of("/ahead2.jpg"), 2);
}

TEST_F(PicturePrefetchTest, AStopWhileWaitingCancelsTheFetchInFlight) {
  ScriptedServer slow;
  // The stated length must exceed the picture's size: the client then still waits for the rest
  // while the server pauses, and the fetch is in flight when the stop comes.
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
    // Set before wake(), so that the woken taker finds the condition already true.
    stop = true;
    prefetch.wake();
  });
  PictureOutcome outcome = prefetch.take(f, [&stop] { return stop.load(); });
  stopper.join();
  EXPECT_TRUE(outcome.cancelled);
  prefetch.finish();  // returns without waiting for the receive time-out
  EXPECT_FALSE(fs::exists(f.path));
  // One request shows that a cancelled fetch is not tried again.
  EXPECT_EQ(slow.request_count(), 1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Pictures that cannot be read are failed pictures, with the reason; an earlier picture
// at the path stays as it was. The dimensions are those of the header: nothing here
// is decoded.
TEST_F(PicturePrefetchTest, PicturesThatCannotBeReadAreFailedPictures) {
  const std::string whole = test::jpeg_bytes(40, 30, 300);
  // The two bytes that open a JPEG, followed by letters alone (A, P, E, ...), so no further marker
  // can be found.
  std::string noise("\xFF\xD8", 2);
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>('A' + (i * 7919) % 26);
  // The size cases test two separate limits. 10000x10000 keeps within 20000 a side but has 100
  // million pixels, over the 64 million allowed; 20001x10 has few pixels but one side too long;
  // 790x15000 is 11.85 million and passes both.
  struct Case {
    const char* name;
    std::string body;
    int result;
    std::string error;  // empty when kept
  } cases[] = {
      {"truncated.jpg", whole.substr(0, whole.size() - 100), IMAGE_FETCH_UNUSABLE,
       "JPEG 图片不以 FF D9 结尾，不完整"},
      {"noise.jpg", noise, IMAGE_FETCH_UNUSABLE, "~"},
      {"huge-header.jpg", test::jpeg_bytes(10000, 10000, 300), IMAGE_FETCH_UNUSABLE,
       "图片尺寸 10000x10000 超出限制（每边最多 20000 像素，最多 6400 万像素）"},
      {"huge.png", test::png_bytes(16000, 16000), IMAGE_FETCH_UNUSABLE,
       "图片尺寸 16000x16000 超出限制（每边最多 20000 像素，最多 6400 万像素）"},
      {"wide.png", test::png_bytes(20001, 10), IMAGE_FETCH_UNUSABLE,
       "图片尺寸 20001x10 超出限制（每边最多 20000 像素，最多 6400 万像素）"},
      {"strip.jpg", test::jpeg_bytes(790, 15000, 300), IMAGE_FETCH_OK, ""},
  };
  // Replaces the fixture's handler, so here a target outside the table gets a 404 instead of a
  // picture.
  server_.set_handler([&cases](const test::Request& request) {
    for (const Case& c : cases) {
      if (request.target == std::string("/") + c.name) return Reply::whole(http_response(c.body));
    }
    return Reply::whole(http_response("", "", "HTTP/1.1 404 Not Found"));
  });
  PicturePrefetch prefetch(2, never);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder_ / c.name;
    // The unnamed stream closes at the end of the statement, so the earlier contents are on disk
    // before the take begins.
    std::ofstream(path, std::ios::binary) << "earlier";
    PictureOutcome outcome = prefetch.take(fetch(c.name), never);
    EXPECT_EQ(outcome.result, c.result) << outcome.error;
    if (c.result == IMAGE_FETCH_OK) {
      EXPECT_EQ(read_file(path), c.body);
    } else {
      EXPECT_EQ(read_file(path), "earlier");
      // "~" marks a case whose exact wording is left open; the check below still asks for some
      // reason.
      if (c.error != "~") {
        EXPECT_EQ(outcome.error, c.error);
      }
      EXPECT_FALSE(outcome.error.empty());
    }
  }
  prefetch.finish();
  EXPECT_EQ(temporaries_left(), 0);
}

}  // namespace
}  // namespace zuzi
