// End-to-end tests of `zuzi-cli load` (ZUZI_NEEDS_CLI) against zuzi-service
// (ZUZI_NEEDS_SERVICE) and the scripted server.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"
#include "support/service_process.h"

namespace zuzi {
namespace {

using test::ProgramOptions;
using test::ProgramResult;
using Strings = std::vector<std::string>;

// Title and price go into the JSON unescaped, so a quote or backslash in them would change its
// structure. The id is written without quotes and is therefore a JSON number.
std::string item_object(const std::string& id, const std::string& title, const std::string& price) {
  return R"({"title":")" + title +
         R"(","cid":1,"location":{"state":"浙江","city":"杭州"},"price":")" + price +
         R"(","num":1,"valid_thru":7,"has_invoice":0,"has_warranty":0,"desc":"d","props":"",)"
         R"("props_name":"","input_pids":"","input_str":"","property_alias":"","num_iid":)" +
         id + "}";
}

// The form in which the program logs and reports an address, whatever form was pasted: a
// detail.tmall.com link to 7999 is reported as item.taobao.com/item.htm?id=7999.
std::string address(const std::string& id) { return "http://item.taobao.com/item.htm?id=" + id; }

// The input text is for runs whose file argument is "-", where the list comes from standard input.
ProgramOptions options_of(const std::string& home, const std::string& input = "") {
  ProgramOptions o;
  o.env["ZUZI_HOME"] = home;
  o.input = input;
  return o;
}

// The text of a "HH:MM:SS text" line; a line without the time comes back as "|line".
std::string stamped_text(const std::string& line) {
  auto digit = [&](size_t k) { return line[k] >= '0' && line[k] <= '9'; };
  bool stamped = line.size() >= 9 && digit(0) && digit(1) && line[2] == ':' && digit(3) &&
                 digit(4) && line[5] == ':' && digit(6) && digit(7) && line[8] == ' ';
  return stamped ? line.substr(9) : "|" + line;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
Strings lines_of(const std::string& text) {
  Strings lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // For a last line without a newline, the end of the text stands in; start then passes the size
    // and the loop ends.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A ZUZI_HOME with a zuzi.json whose item service is at origin.
class LoadFixture {
 public:
  explicit LoadFixture(const std::string& origin) {
    config_ = home_.file("zuzi.json");
    // Only the origin is filled in here; the names in braces are written literally, as
    // placeholders for the program. Handlers in this file find the item by the "id=" part of this
    // address.
    write_file(config_, R"({"itemServiceUrl":")" + origin +
                            R"(/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}"})");
  }
  // An input of "-" is passed on as the argument, and the list then comes from options.input;
  // other text is written to input.txt and given by path. ZUZI_HOME is set last, so the fixture's
  // own folder replaces one the caller put in options.
  ProgramResult load(Strings extra, const std::string& input, ProgramOptions options = {}) {
    std::string file = home_.file("input.txt");
    Strings args = {"load", "--config", config_};
    args.insert(args.end(), extra.begin(), extra.end());
    if (input != "-") {
      write_file(file, input);
      args.push_back(file);
    } else {
      args.push_back("-");
    }
    options.env["ZUZI_HOME"] = home_.path();
    return test::run_program(test::bin_path("zuzi-cli"), args, options);
  }
  const ScopedHome& home() const { return home_; }

 private:
  // Lives as long as the fixture, so a second load() finds the cache rows of the first; a new
  // fixture starts without them.
  ScopedHome home_;
  std::string config_;
};

TEST(CliLoad, ListsItemsFromTheServiceThenFromTheCache) {
  test::TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(folder.write("items/7001.json", item_object("7001", "纯棉\tT恤", "59.00")));
  ASSERT_TRUE(folder.write("items/7002.json", item_object("7002", "帆布鞋", "120.00")));
  // Held by pointer so that the test can end the service halfway through.
  auto service = std::make_unique<test::ServiceProcess>(folder.path());
  ASSERT_TRUE(service->ok()) << service->error();
  LoadFixture fixture(service->origin());

  // Covers leading blanks, CRLF line ends, a parameter before the id, a repeated item and one
  // (7999) that the service folder has no file for. The repeated 7001 must be listed once.
  const std::string pasted =
      "  https://item.taobao.com/item.htm?id=7001\r\n"
      "https://detail.tmall.com/item.htm?spm=x&id=7002\r\n"
      "https://item.taobao.com/item.htm?id=7001\r\n"
      "https://detail.tmall.com/item.htm?id=7999\r\n";
  ProgramResult first = fixture.load({}, pasted);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // The tab in the first title comes out as a space, because tabs separate the output's columns.
  EXPECT_EQ(first.out, "7001\t纯棉 T恤\t59.00\n7002\t帆布鞋\t120.00\n");

  // Log lines on standard error, the failed-address report on lines of its own.
  Strings err = lines_of(first.err);
  Strings texts;
  for (const std::string& line : err) texts.push_back(stamped_text(line));
  const Strings expectedTail = {"宝贝已加载完成!", "加载失败的宝贝地址:", "|" + address("7999")};
  ASSERT_GE(texts.size(), expectedTail.size()) << first.err;
  // Stepping back three from the end relies on the size check above.
  EXPECT_EQ(Strings(texts.end() - 3, texts.end()), expectedTail) << first.err;
  EXPECT_EQ(texts[0], "加载宝贝 " + address("7001"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "纯棉\tT恤"), texts.end()) << first.err;

  // With the service gone, the fresh cache rows still list both items.
  service.reset();
  // Adding 6 skips the four digits and the CRLF, which keeps the first two lines. 7999 is cut off
  // because it was never loaded and no cache row could supply it.
  ProgramResult second = fixture.load({}, pasted.substr(0, pasted.find("7002") + 6));
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err.find("错误"), std::string::npos) << second.err;
}

TEST(CliLoad, RefusesBadInputAndUsage) {
  struct Case {
    const char* what;
    Strings extra;
    std::string input;
    std::string errHas;
  } cases[] = {
      {"blanks only", {}, " \r\n\t\r\n", "请输入宝贝地址"},
      {"no address", {}, "hello https://example.com/item.htm?id=5", "请输入正确的宝贝地址"},
      {"too many", {}, "", "一次最多可以添加1000个宝贝。"},
      {"bad on-error value", {"--on-error", "maybe"}, "x", "usage"},
      {"extra argument", {"--fast"}, "x", "usage"},
  };
  std::string many;
  // One address over the limit of 1000. The ids differ (100000 to 101000), so dropping duplicates
  // cannot bring the list back under it.
  for (int i = 0; i < 1001; ++i) {
    many += "https://item.taobao.com/item.htm?id=" + std::to_string(100000 + i) + "\n";
  }
  // Index 2 is the "too many" row; it has to follow that row if the table is reordered.
  cases[2].input = many;
  LoadFixture fixture("http://127.0.0.1:9");
  for (const Case& c : cases) {
    ProgramResult r = fixture.load(c.extra, c.input);
    EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
  }

  ProgramResult missing =
      test::run_program(test::bin_path("zuzi-cli"), {"load", fixture.home().file("none.txt")},
                        options_of(fixture.home().path()));
  EXPECT_EQ(missing.exitCode, 2);
  ProgramResult noFile = test::run_program(test::bin_path("zuzi-cli"), {"load"});
  EXPECT_EQ(noFile.exitCode, 2);

  ASSERT_TRUE(write_file(fixture.home().file("bad.json"), "{not json"));
  // The address on standard input is a good one, leaving the settings file as the reason for the
  // refusal.
  ProgramResult badConfig = test::run_program(
      test::bin_path("zuzi-cli"), {"load", "--config", fixture.home().file("bad.json"), "-"},
      options_of(fixture.home().path(), address("1")));
  EXPECT_EQ(badConfig.exitCode, 2) << badConfig.err;
  EXPECT_NE(badConfig.err.find("bad.json"), std::string::npos) << badConfig.err;
}

TEST(CliLoad, OnErrorSkipsOrStops) {
  test::ScriptedServer server;
  ASSERT_TRUE(server.ok());
  server.set_handler([](const test::Request& r) {
    std::string body =
        r.target.find("id=8002") != std::string::npos
            ? R"({"error_response":{"sub_msg":"服务繁忙"}})"
            : "{\"item_get_response\":{\"item\":" +
                  item_object(r.target.find("id=8001") != std::string::npos ? "8001" : "8003", "t",
                              "1.00") +
                  "}}";
    return test::Reply::whole(test::http_response(body));
  });
  // The failing item stands in the middle: skipping must still list 8003, while stopping must end
  // after 8001.
  const std::string pasted = address("8001") + "\n" + address("8002") + "\n" + address("8003");
  {
    LoadFixture fixture(server.origin());
    ProgramResult skip =
        fixture.load({"--on-error", "skip"}, "-", options_of(fixture.home().path(), pasted));
    EXPECT_EQ(skip.exitCode, 0) << skip.err;
    EXPECT_EQ(skip.out, "8001\tt\t1.00\n8003\tt\t1.00\n");
    EXPECT_NE(skip.err.find("宝贝加载失败！"), std::string::npos) << skip.err;
    EXPECT_NE(skip.err.find("加载失败的宝贝地址:\n" + address("8002")), std::string::npos)
        << skip.err;
  }
  {
    // A fresh fixture, so that nothing cached by the skipping run can answer for this one.
    LoadFixture fixture(server.origin());
    ProgramResult stop = fixture.load({"--on-error", "stop"}, pasted);
    EXPECT_EQ(stop.exitCode, 1) << stop.err;
    // Items loaded before the stop are still printed, although the exit status is 1.
    EXPECT_EQ(stop.out, "8001\tt\t1.00\n");
    EXPECT_NE(stop.err.find("宝贝加载已中止!"), std::string::npos) << stop.err;
  }
}

// Text a server sent is shown, never obeyed: terminal controls in an answer reach
// standard error escaped ("\x1b"), whether the answer is no JSON or an error message.
TEST(CliLoad, ControlsFromTheServiceAreShownEscaped) {
  test::ScriptedServer server;
  ASSERT_TRUE(server.ok());
  // The first sequence sets a terminal's window title and ends with BEL; the second clears the
  // screen.
  const std::string controls = "\x1b]0;PWNED\x07\x1b[2J";
  server.set_handler([&controls](const test::Request& r) {
    const bool notJson = r.target.find("id=8101") != std::string::npos;
    return test::Reply::whole(test::http_response(
        notJson ? "<html>" + controls + "</html>"
                : R"({"error_response":{"sub_msg":")" + std::string("\\u001b[2Jbusy") + "\"}}"));
  });
  LoadFixture fixture(server.origin());
  ProgramResult r = fixture.load({"--on-error", "skip"}, address("8101") + "\n" + address("8102"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\\x1b]0;PWNED\\x07\\x1b[2J"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\\x1b[2Jbusy"), std::string::npos) << r.err;
}

// The service holds its answer for item 9002 until the test lets it go.
class HeldService {
 public:
  HeldService() {
    server_.set_handler([this](const test::Request& r) {
      // Takes exactly four characters, so ids used with this class must have four digits.
      std::string id = r.target.substr(r.target.find("id=") + 3, 4);
      if (id == "9002") {
        // Counted before the wait, so a request that is never answered counts too.
        ++heldRequests_;
        // Runs before mutex_ is taken, so a callback that blocks does not hold up release().
        if (onHeld_) onHeld_();
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested as well as the notification, so a release that came before the wait
        // is not lost.
        released_.wait(lock, [&] { return release_; });
      }
      return test::Reply::whole(test::http_response(
          "{\"item_get_response\":{\"item\":" + item_object(id, "t" + id, "2.00") + "}}"));
    });
  }
  // The wait has no time limit; without this release a handler holding 9002 would never return.
  ~HeldService() { release(); }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  test::ScriptedServer& server() { return server_; }
  // Requests of 9002 that arrived, answered or not.
  int held_requests() const { return heldRequests_.load(); }
  // Called on the server's thread when a request of 9002 arrives; set before loading.
  void on_held(std::function<void()> callback) { onHeld_ = std::move(callback); }

 private:
  std::function<void()> onHeld_;
  // Atomic because the server's thread adds to it while the test's thread reads it.
  std::atomic<int> heldRequests_{0};
  test::ScriptedServer server_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

const char kStopNotice[] = "zuzi-cli: stopping";

// The first Ctrl+C ends the fetch that waits for an answer at once, without its retry:
// the item in flight is left out, and none after it is asked for.
TEST(CliLoad, FirstCtrlCEndsTheWaitingFetch) {
  HeldService held;  // holds 9002 until the test ends
  LoadFixture fixture(held.server().origin());
  std::mutex mutex;
  std::condition_variable known;
  // Zero until the first output on standard error brings the process id; guarded by mutex.
  int program = 0;
  // Sent once the program waits for the answer of 9002 (its first line has told its
  // process id by then, or is about to).
  held.on_held([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for a positive id matters: kill with 0 would signal the test's own process group. If
    // none arrives within 20 seconds, no signal is sent.
    if (known.wait_for(lock, std::chrono::seconds(20), [&] { return program > 0; })) {
      kill(program, SIGINT);
    }
  });
  ProgramOptions options;
  options.onStderr = [&](int pid, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    program = pid;
    known.notify_all();
  };
  ProgramResult r =
      fixture.load({}, address("9001") + "\n" + address("9002") + "\n" + address("9003"), options);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // 9001 was complete before the interrupt, so it is still listed.
  EXPECT_EQ(r.out, "9001\tt9001\t2.00\n");
  EXPECT_NE(r.err.find(kStopNotice), std::string::npos) << r.err;
  for (const test::Request& request : held.server().requests()) {
    EXPECT_EQ(request.target.find("id=9003"), std::string::npos);
  }
  EXPECT_EQ(held.held_requests(), 1) << "no retry after the interrupt";
}

TEST(CliLoad, SecondCtrlCEndsAtOnce) {
  HeldService held;
  LoadFixture fixture(held.server().origin());
  // Counts the signals sent. The text searched for stays in the accumulated output, so without
  // this count each later call would signal again.
  int sent = 0;
  ProgramOptions options;
  options.onStderr = [&](int pid, const std::string& err) {
    if (sent == 0 && err.find("加载宝贝 " + address("9002")) != std::string::npos) {
      kill(pid, SIGINT);
      sent = 1;
    } else if (sent == 1 && err.find(kStopNotice) != std::string::npos) {
      // Sent only after the notice shows that the first signal was handled; two sent back to back
      // could merge into one, as pending signals of the same kind are not queued.
      kill(pid, SIGINT);
      sent = 2;
    }
  };
  ProgramResult r = fixture.load({}, address("9001") + "\n" + address("9002"), options);
  // 130 is 128 plus 2, the number of SIGINT, as shells report it. Unlike after a single interrupt,
  // the finished 9001 is not printed.
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zuzi
