// Runs build/bin/zuzi-cli: ZUZI_NEEDS_CLI
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"

namespace zuzi {
namespace {

using test::http_response;
using test::Reply;
using test::ScriptedServer;

// Each call starts zuzi-cli anew with the test's ScopedHome as its state folder, so runs of one
// test share that folder and runs of different tests do not.
test::ProgramResult cli(const ScopedHome& home, const std::vector<std::string>& args) {
  test::ProgramOptions options;
  options.env["ZUZI_HOME"] = home.path();
  options.env["ZUZI_CONFIG"] = "";
  options.safetyTimeout = std::chrono::seconds(60);
  return test::run_program(test::bin_path("zuzi-cli"), args, options);
}

TEST(CmdFetchTest, ResultLinesExitStatusAndEscaping) {
  ScopedHome home;
  ScriptedServer server;
  server.set_handler([](const test::Request& req) {
    if (req.target == "/ok") return Reply::whole(http_response("hello"));
    if (req.target == "/raw") {
      // Written by hand because the head itself is what the test needs: a backslash in the status
      // line and the bytes FF FE, which never occur in UTF-8. The expected output shows the
      // backslash doubled, the two bytes as \xFF\xFE, and CR and LF as \r and \n, so the error
      // stays on its one line.
      return Reply::whole(std::string("HTTP/1.1 500 Bad\\Thing\r\nX: \xFF\xFE\r\n\r\n"));
    }
    // Every other target lands here, so /missing needs no branch of its own.
    return Reply::whole(http_response("", "", "HTTP/1.1 404 Not Found"));
  });
  // Exit status 0 goes with ok=1 and 1 with ok=0. The rows tell two failures apart: errorKind 1
  // for an address that is refused, 2 for an HTTP status that is not a success.
  struct {
    std::vector<std::string> args;
    std::string out;
    int exit;
  } cases[] = {
      {{"fetch", server.url("/ok")}, "ok=1\nerrorKind=0\nbodyLength=5\nerror=\n", 0},
      {{"fetch", "--no-keep-alive", server.url("/missing")},
       "ok=0\nerrorKind=2\nbodyLength=0\nerror=404 Not Found - 文件不存在\n",
       1},
      {{"fetch", "--no-keep-alive", server.url("/raw")},
       "ok=0\nerrorKind=2\nbodyLength=0\nerror=返回错误的http状态码:\\nHTTP/1.1 500 "
       "Bad\\\\Thing\\r\\nX: \\xFF\\xFE\\r\\n\\r\\n\n",
       1},
      {{"fetch", "ftp://nowhere/"}, "ok=0\nerrorKind=1\nbodyLength=0\nerror=网址不符合规范\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    test::ProgramResult r = cli(home, c.args);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
  }
}

TEST(CmdFetchTest, OptionsReachTheRequestAndBodyIsWritten) {
  ScopedHome home;
  ScriptedServer server;
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and hold
  // only "a". bodyLength=3 and the file compared below show that the NUL survives.
  server.set_default_reply(Reply::whole(http_response(std::string("a\0b", 3))));
  const std::string body = home.file("body.bin");
  test::ProgramResult r = cli(home, {"fetch", "--no-keep-alive", "--cookie", "sid=1; t=2", "--body",
                                     body, server.url("/c?x=1")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ok=1\nerrorKind=0\nbodyLength=3\nerror=\n");
  EXPECT_EQ(read_file(body), std::string("a\0b", 3));
  // Must come before requests()[0], since indexing an empty list is undefined.
  ASSERT_TRUE(server.wait_for_requests(1));
  auto req = server.requests()[0];
  EXPECT_EQ(req.head.substr(0, req.head.find("\r\n")), "GET /c?x=1 HTTP/1.0");
  EXPECT_EQ(req.header("Cookie"), "sid=1; t=2");

  // --no-redirect makes a 302 an unexpected status.
  ScriptedServer redirecting;
  // Location points back at the same server, which answers each request with this 302.
  redirecting.set_default_reply(Reply::whole(http_response(
      "", "Location: " + redirecting.url("/elsewhere") + "\r\n", "HTTP/1.1 302 Found")));
  test::ProgramResult refused =
      cli(home, {"fetch", "--no-redirect", "--no-keep-alive", redirecting.url("/r")});
  EXPECT_EQ(refused.exitCode, 1);
  // Only the start of the error is compared, because the rest of the response head follows the
  // status line.
  EXPECT_NE(refused.out.find("error=返回错误的http状态码:\\nHTTP/1.1 302 Found"), std::string::npos)
      << refused.out;
}

TEST(CmdFetchTest, BadUsageAndBadSettingsExitTwo) {
  ScopedHome home;
  const std::string badConfig = home.file("bad.json");
  ASSERT_TRUE(write_file(badConfig, "{ nope"));
  // In order: no address, an unknown option, two addresses, an option without its value, no
  // destination file, then settings that are not JSON for both commands. A fetch that merely fails
  // exits 1, so status 2 shows that the command line or the settings were refused.
  std::vector<std::vector<std::string>> cases = {
      {"fetch"},
      {"fetch", "--bogus", "http://127.0.0.1/"},
      {"fetch", "http://127.0.0.1/a", "http://127.0.0.1/b"},
      {"fetch", "--cookie"},
      {"fetch-image", "http://127.0.0.1/a.jpg"},
      {"fetch", "--config", badConfig, "http://127.0.0.1/"},
      {"fetch-image", "--config", badConfig, "http://127.0.0.1/a.jpg", home.file("a.jpg")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    test::ProgramResult r = cli(home, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "") << "standard output carries results only";
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(CmdFetchTest, FetchImageResultAndRetryLogOnStandardError) {
  ScopedHome home;
  ScriptedServer server;
  // FF D8 is how a JPEG starts; 500 filler bytes make 502 in all. No whole picture is needed for
  // the download to be accepted.
  const std::string jpeg = std::string("\xFF\xD8", 2) + std::string(500, 'j');
  server.set_handler([&](const test::Request& req) {
    if (req.target == "/a.jpg") return Reply::whole(http_response(jpeg));
    return Reply::whole(http_response("<html></html>"));
  });
  const std::string path = home.file("a.tbi");
  test::ProgramResult ok = cli(home, {"fetch-image", server.url("/a.jpg"), path});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "result=1\nerror=\n");
  EXPECT_EQ(read_file(path), jpeg);

  const std::string page = server.url("/page.jpg");
  test::ProgramResult bad = cli(home, {"fetch-image", page, home.file("b.tbi")});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "result=0\nerror=下载的图片格式不受支持\n");
  // One log entry over three lines, the first stamped "HH:MM:SS".
  const std::string entry =
      " 下载失败：" + page +
      "(useKeepAlive:1)，返回的错误信息：\n下载的图片格式不受支持\n重试一次...\n";
  size_t at = bad.err.find(entry);
  ASSERT_NE(at, std::string::npos) << bad.err;
  // Without this check, at - 8 would wrap around for a smaller position.
  ASSERT_GE(at, 8u);
  const std::string stamp = bad.err.substr(at - 8, 8);
  // The stamp must begin a line: either it opens the output (at is 8) or a newline stands just
  // before it. at - 9 is read only when at is above 8.
  EXPECT_TRUE(at == 8 || bad.err[at - 9] == '\n') << bad.err;
  for (size_t i = 0; i < stamp.size(); ++i) {
    // Positions 2 and 5 leave remainder 2 and must be colons; 0, 1, 3, 4, 6 and 7 must be digits.
    // The cast is there because isdigit is undefined for negative char values.
    EXPECT_TRUE(i % 3 == 2 ? stamp[i] == ':' : std::isdigit(static_cast<unsigned char>(stamp[i])))
        << stamp;
  }
}

}  // namespace
}  // namespace zuzi
