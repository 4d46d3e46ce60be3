// The https-picture case binds 127.0.0.1:80: ZUZI_NEEDS_LOW_PORTS
#include "util/image_fetch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "support/scripted_server.h"
#include "util/fetch_cancel.h"
#include "util/log.h"
#include "util/socket_pool.h"
#include "util/tcp_connect.h"

namespace zuzi {
namespace {

using test::chunked_response;
using test::http_response;
using test::Reply;
using test::ScriptedServer;

// Each sample opens with the bytes the fetch must recognise and is then padded with a letter. The
// lengths differ on purpose for comparing whole files: 3004 bytes here, 20008 for the PNG, 106 for
// the GIF and 52 for the BMP.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j');
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20000, 'p');
const std::string kGif = "GIF89a" + std::string(100, 'g');
const std::string kBmp = "BM" + std::string(50, 'b');
// Well-formed as a reply but no picture, so a fetch that gets it fails on content alone, after a
// clean status and length.
const std::string kHtml = "<html><body>not a picture</body></html>";

// Gives each test its own folder and routes log lines into log_, so a test can count and read what
// a fetch logged.
class ImageFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_install(default_settings());
    socket_pool_init();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/zuzi-image-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    // The sink captures this, so it must not outlive the fixture; TearDown puts the previous one
    // back. The lock is there because a fetch may run, and log, on another thread, as in the
    // cancel test.
    previousSink_ = set_log_sink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.emplace_back(text);
    });
  }
  void TearDown() override {
    set_log_sink(previousSink_);
    std::string cmd = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Returns a copy made under the lock, so the caller can index the lines without holding
  // logMutex_.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
  }
  // lstat looks at the path itself and not at a link's target, so even a dangling link counts as
  // existing.
  static bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }
  // A file that cannot be opened reads as an empty string. Comparing with a non-empty sample
  // therefore fails for a missing file too, with no separate existence check.
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
  LogSink previousSink_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// One row of the table below: what the server sends and what image_fetch must return, write and
// log for it.
struct Case {
  const char* name;
  std::string reply;  // served to every request, then the connection closes
  int result;
  std::string fileOrError;  // the file's bytes on success, else the error text
  int requests;             // 2 when the keep-alive attempt was retried (one log line)
  // Repeats the row with the reply sent one byte per write, which splits status line, headers,
  // chunk sizes and picture signature at every possible place.
  bool bytewiseToo = false;
};

// Runs every row against its own server that repeats one reply and closes. A first attempt that
// fails is retried once, so a permanent fault shows as two requests and one log line, and so does
// a reply that only the second attempt accepts, such as a body without a length.
TEST_F(ImageFetchTest, OutcomesAsData) {
  // Neither a length nor chunking marks the end of this body. The keep-alive attempt refuses it;
  // the HTTP/1.0 retry accepts it and takes the close as the end, hence result 1 with 2 requests.
  const std::string jpegHeadOnly = "HTTP/1.1 200 OK\r\n\r\n" + kJpeg;
  // Sizes sit just past a limit or short of a promise. 10485761 is 10 * 1048576 + 1. A chunk size
  // of 10 is hexadecimal, so 16 bytes are due and 4 arrive; the 4294967295 in that message is -1
  // printed as an unsigned 32-bit number, as a chunked reply has no total length. The oversized
  // chunked reply fails at its second chunk: 6291456 + 5242880 = 11534336, above 10485760. The PNG
  // is cut at 9000, so both chunks (9000 and 11008) exceed the 8192-byte buffer named in the
  // trailer message.
  Case cases[] = {
      {"jpeg_with_length", http_response(kJpeg), 1, kJpeg, 1, true},
      {"png_chunked", chunked_response({kPng.substr(0, 9000), kPng.substr(9000)}), 1, kPng, 1,
       true},
      {"gif_http10_close", http_response(kGif, "Connection: close\r\n", "HTTP/1.0 200 OK"), 1, kGif,
       1},
      {"bmp", http_response(kBmp), 1, kBmp, 1},
      {"html_is_no_picture", http_response(kHtml), 0, "下载的图片格式不受支持", 2, true},
      {"one_byte_is_no_picture", http_response("\xFF"), 0, "下载的图片格式不受支持", 2},
      {"no_length_under_keep_alive", jpegHeadOnly, 1, kJpeg, 2},
      {"no_length_connection_close_read_until_close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kGif, 1, kGif, 2},
      {"not_found", http_response("", "", "HTTP/1.1 404 Not Found"), -1,
       "404 Not Found - 文件不存在", 2},
      {"unexpected_status", http_response("", "", "HTTP/1.1 500 Boom"), -1,
       "返回错误的http状态码:\nHTTP/1.1 500 Boom\r\nContent-Length: 0\r\n\r\n", 2},
      {"gzip", http_response(kJpeg, "Content-Encoding: gzip\r\n"), -1,
       "header.contentEncoding:gzip", 2},
      {"length_over_10m", "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n", 0,
       "fileSize=0, header.contentLength: 10485761, 大于10M", 2},
      {"more_buffered_than_length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\xFF\xD8xxxx", 0,
       "readTotal > fileSize, 当前下载的文件数据大小:6, fileSize:4", 2},
      {"cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n\xFF\xD8x", 0,
       "图片大小:10, 实际接收到的文件大小:3, ret:0, errno:0", 2},
      {"chunked_cut_inside_a_chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n\xFF\xD8xx", 0,
       "图片大小:4294967295, 实际接收到的文件大小:4, ret:0, errno:0", 2},
      {"chunked_trailer_missing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n\xFF\xD8\r\n0\r\n", -1,
       "读取chunk最后的结束符时出错: syCount:0, bufferSize:8192, ret:0, errno:0", 2},
      // A chunked picture is held to the same 10 MiB as one with a length.
      {"chunked_over_10m",
       chunked_response({std::string("\xFF\xD8", 2) + std::string(6 * 1048576 - 2, 'c'),
                         std::string(5 * 1048576, 'c')}),
       -1, "chunked 数据大于10M: 已接收:6291456, chunksize:5242880", 2},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      // Only rows that ask for it get the second, bytewise pass; the others run once, whole.
      if (bytewise && !c.bytewiseToo) continue;
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " (one byte per write)" : " (whole)"));
      // The fixture lives through the whole table, so lines of the previous row would otherwise be
      // counted for this one.
      clear_log();
      ScriptedServer server;
      ASSERT_TRUE(server.ok()) << server.error();
      Reply reply = bytewise ? Reply::bytewise(c.reply) : Reply::whole(c.reply);
      // Closing after the reply ends the bodies without a length and turns the truncated ones into
      // a read of 0 bytes, which is the ret:0 in their error texts.
      server.set_default_reply(reply.then_close());
      const std::string path = folder_ + "/" + c.name + ".tbi";
      const std::string address = server.url("/img/a.jpg");
      char error[IMAGE_ERROR_SIZE] = {};
      int result = image_fetch(address.c_str(), path.c_str(), error, sizeof error, 1, 0);
      EXPECT_EQ(result, c.result) << error;
      if (c.result == 1) {
        EXPECT_EQ(read_file(path), c.fileOrError);
      } else {
        EXPECT_EQ(std::string(error), c.fileOrError);
        EXPECT_FALSE(exists(path)) << "a failed picture leaves no file";
      }
      EXPECT_TRUE(server.wait_for_requests(c.requests));
      // The wait covers requests still on their way; the exact count then rules out one too many.
      EXPECT_EQ(server.request_count(), c.requests);
      auto lines = log();
      // A hard assertion, because lines[0] is read below. A row with one request must have logged
      // nothing.
      ASSERT_EQ(lines.size(), static_cast<size_t>(c.requests - 1));
      if (c.requests == 2) {
        // rfind with position 0 can match only at the start, so this is a prefix test. The error
        // text that follows the prefix varies by row.
        EXPECT_EQ(
            lines[0].rfind("下载失败：" + address + "(useKeepAlive:1)，返回的错误信息：\r\n", 0),
            0u)
            << lines[0];
        // 17 is the length in UTF-8 bytes: 2 for the line break, 4 characters of 3 bytes each, and
        // 3 dots.
        EXPECT_EQ(lines[0].substr(lines[0].size() - 17), "\r\n重试一次...");
        auto requests = server.requests();
        // The retry steps down to HTTP/1.0 and asks for a close, so the server's close can mark
        // the end of a body that has no length.
        EXPECT_NE(requests[1].head.find(" HTTP/1.0\r\n"), std::string::npos);
        EXPECT_EQ(requests[1].header("Connection"), "close");
      }
    }
  }
}

// Reading until the close would hang here, because the first reply leaves the connection open. The
// fetch has to decide from the headers alone and retry on a second connection.
TEST_F(ImageFetchTest, BodyWithoutLengthOnAKeptAliveConnectionIsRefusedAtOnce) {
  ScriptedServer server;
  // No length, not chunked, no "Connection: close"; the connection stays open.
  server.push_reply(Reply::whole("HTTP/1.1 200 OK\r\n\r\n" + kJpeg));
  // The pushed reply answers the first request and this default answers the retry, where the close
  // ends the body.
  server.set_default_reply(Reply::whole("HTTP/1.0 200 OK\r\n\r\n" + kJpeg).then_close());
  const std::string path = folder_ + "/k.tbi";
  char error[IMAGE_ERROR_SIZE] = {};
  ASSERT_EQ(image_fetch(server.url("/k.jpg").c_str(), path.c_str(), error, sizeof error, 1, 0), 1)
      << error;
  auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  // The logged -1 stands for a missing Content-Length, which keeps it apart from a real length of
  // 0.
  EXPECT_NE(lines[0].find("\r\nConnection: keep-alive, Content-Length = -1\r\n"), std::string::npos)
      << lines[0];
  EXPECT_EQ(read_file(path), kJpeg);
  EXPECT_EQ(server.connection_count(), 2);
}

// A fetch beside the thread that logs: the line before the retry comes back to the
// caller instead of going to the log.
TEST_F(ImageFetchTest, RetryLineIsHandedBackWhenAsked) {
  ScriptedServer server;
  server.push_reply(Reply::whole(http_response(kHtml)));
  server.set_default_reply(Reply::whole(http_response(kJpeg)).then_close());
  const std::string url = server.url("/h.jpg");
  const std::string path = folder_ + "/h.tbi";
  char error[IMAGE_ERROR_SIZE] = {};
  std::vector<std::string> retryLines;
  ImageFetchHooks hooks;
  // With this set, the line goes into the vector, with the same text the log would get, and the
  // log must stay empty.
  hooks.retryLines = &retryLines;
  ASSERT_EQ(image_fetch(url.c_str(), path.c_str(), error, sizeof error, 1, 0, hooks), 1) << error;
  EXPECT_EQ(read_file(path), kJpeg);
  EXPECT_TRUE(log().empty());
  ASSERT_EQ(retryLines.size(), 1u);
  EXPECT_EQ(retryLines[0], "下载失败：" + url +
                               "(useKeepAlive:1)，返回的错误信息：\r\n下载的图片格式不受支持\r\n"
                               "重试一次...");
}

// A cancel shuts the socket of a fetch in flight down: the fetch fails at once, is not
// retried, leaves no file and does not pool its connection; a later fetch does not
// even connect.
TEST_F(ImageFetchTest, CancelEndsAFetchInFlight) {
  ScriptedServer server;
  // The header promises 100000 bytes but only 3004 follow, and the pause keeps the connection
  // open. The fetch is thus left waiting for data, and only the cancel can end it before the 60
  // seconds are over.
  server.set_default_reply(Reply::whole("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + kJpeg)
                               .then_pause(std::chrono::seconds(60)));
  const std::string url = server.url("/c.jpg");
  const std::string path = folder_ + "/c.tbi";
  FetchCancel cancel;
  ImageFetchHooks hooks;
  hooks.cancel = &cancel;
  char error[IMAGE_ERROR_SIZE] = {};
  int result = 0;
  std::thread fetching(
      [&] { result = image_fetch(url.c_str(), path.c_str(), error, sizeof error, 1, 0, hooks); });
  // Cancelling before the request has arrived could stop the fetch ahead of its connect, and the
  // in-flight case would go untested.
  ASSERT_TRUE(server.wait_for_requests(1));
  cancel.cancel();
  // result and error are written by the other thread and may be read only after this join.
  fetching.join();
  EXPECT_EQ(result, IMAGE_FETCH_FAILED);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(server.request_count(), 1);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", server.port()), 0);

  char later[IMAGE_ERROR_SIZE] = {};
  // The hooks still point to the same FetchCancel, which stays cancelled once set. The connection
  // count remaining at 1 shows that this call gave up before connecting.
  EXPECT_EQ(image_fetch(url.c_str(), path.c_str(), later, sizeof later, 1, 0, hooks),
            IMAGE_FETCH_FAILED);
  EXPECT_STREQ(later, "图片下载已取消");
  EXPECT_EQ(server.connection_count(), 1);
  EXPECT_FALSE(exists(path));
}

// The address carries HTML-escaped ampersands, as copied from markup; the request line must carry
// plain ones. Comparing the whole head also proves that no further header, such as a cookie, is
// sent.
TEST_F(ImageFetchTest, RequestIsPlainWithoutCookieAndAmpersandsRestored) {
  ScriptedServer server;
  server.set_default_reply(Reply::whole(http_response(kJpeg)));
  const std::string path = folder_ + "/a.tbi";
  char error[IMAGE_ERROR_SIZE] = {};
  std::string address = server.url("/p.jpg?a=1&amp;b=2&amp;c=3");
  ASSERT_EQ(image_fetch(address.c_str(), path.c_str(), error, sizeof error, 1, 0), 1) << error;
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto request = server.requests()[0];
  EXPECT_EQ(request.head,
            "GET /p.jpg?a=1&b=2&c=3 HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.2; Trident/4.0; CIBA)\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) + "\r\nConnection: keep-alive");
  // The connection went back to the pool and carries the next picture.
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", server.port()), 1);
  ASSERT_EQ(image_fetch(address.c_str(), path.c_str(), error, sizeof error, 1, 0), 1) << error;
  // Two pictures over one connection: the second fetch took the pooled socket and did not open its
  // own.
  EXPECT_EQ(server.connection_count(), 1);
}

// The server picks its reply by path. Had the suffix been kept, the second request would ask for
// /b.jpg_.WEBP and run into the 404 at the end of the handler.
TEST_F(ImageFetchTest, RedirectDropsWebpSuffixAndIsFollowedOnce) {
  ScriptedServer server;
  const std::string origin = server.origin();
  server.set_handler([&](const test::Request& req) {
    if (req.target == "/a.jpg") {
      return Reply::whole(
          http_response("", "Location: " + origin + "/b.jpg_.WEBP\r\n", "HTTP/1.1 302 Found"));
    }
    if (req.target == "/loop.jpg") {
      return Reply::whole(
          http_response("", "Location: " + origin + "/loop.jpg\r\n", "HTTP/1.1 301 Moved"));
    }
    if (req.target == "/b.jpg") return Reply::whole(http_response(kJpeg));
    return Reply::whole(http_response(kHtml, "", "HTTP/1.1 404 Not Found"));
  });
  const std::string path = folder_ + "/r.tbi";
  char error[IMAGE_ERROR_SIZE] = {};
  ASSERT_EQ(image_fetch(server.url("/a.jpg").c_str(), path.c_str(), error, sizeof error, 1, 0), 1)
      << error;
  EXPECT_EQ(read_file(path), kJpeg);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/b.jpg");
  EXPECT_TRUE(server.wait_for_closed_connections(1)) << "the redirect's connection is closed";

  EXPECT_EQ(image_fetch(server.url("/loop.jpg").c_str(), path.c_str(), error, sizeof error, 1, 0),
            -1);
  // The first 301 is followed, but the second is reported like any other unexpected status, so an
  // address that redirects to itself cannot loop.
  EXPECT_EQ(std::string(error).rfind("返回错误的http状态码:\nHTTP/1.1 301 Moved", 0), 0u) << error;
  // The failed fetch leaves the earlier picture at the path whole.
  EXPECT_EQ(read_file(path), kJpeg);
}

// The server sends a good picture each time, so a failure can come only from the target path. -3
// means the file could not be created, -2 that writing to it failed. Another download would not
// help with either.
TEST_F(ImageFetchTest, FileSystemFailuresAreNotRetried) {
  ScriptedServer server;
  server.set_default_reply(Reply::whole(http_response(kJpeg)));
  const std::string full = folder_ + "/full.tbi";
  // On Linux, /dev/full can be opened but every write to it fails with "no space left", which
  // imitates a full disk.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  struct {
    std::string path;
    int result;
    const char* error;
  } cases[] = {
      {folder_ + "/missing/folder/x.tbi", -3, "图片下载失败：无法创建新文件。"},
      {folder_, -3, "图片下载失败：无法创建新文件。"},  // a folder where a file is expected
      {full, -2, "写入文件时出错，请检查硬盘可用空间是否已不足。"},
  };
  // One server serves all three cases, so its count keeps growing and each case is measured from
  // where the last one ended.
  int requestsBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    clear_log();
    char error[IMAGE_ERROR_SIZE] = {};
    EXPECT_EQ(image_fetch(server.url("/x.jpg").c_str(), c.path.c_str(), error, sizeof error, 1, 0),
              c.result);
    EXPECT_STREQ(error, c.error);
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(server.wait_for_requests(requestsBefore + 1));
    EXPECT_EQ(server.request_count(), requestsBefore + 1) << "sent once, never retried";
    requestsBefore = server.request_count();
  }
  // The link was written through to the device, and both are left as they are.
  EXPECT_TRUE(std::filesystem::is_symlink(full));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", server.port()), 0);
  EXPECT_TRUE(server.wait_for_closed_connections(3)) << "every socket is closed";
}

TEST_F(ImageFetchTest, AddressesThatAreRefusedOrTooLong) {
  char error[IMAGE_ERROR_SIZE] = {};
  const std::string path = folder_ + "/n.tbi";
  EXPECT_EQ(image_fetch("ftp://example.test/a.jpg", path.c_str(), error, sizeof error, 1, 0), -1);
  EXPECT_STREQ(error, "无法parse下载图片地址");
  ScriptedServer server;
  // Filled first and then given its slash, so the length stays 1000. The path alone is below the
  // 1024 named in the error; only together with the text around it does it pass the limit.
  std::string longPath(1000, 'a');
  longPath[0] = '/';
  EXPECT_EQ(image_fetch(server.url(longPath).c_str(), path.c_str(), error, sizeof error, 1, 0), -1);
  EXPECT_NE(std::string(error).find("1024"), std::string::npos) << error;
  EXPECT_EQ(server.connection_count(), 0);
  EXPECT_TRUE(log().empty()) << "refused addresses are not retried";
  EXPECT_FALSE(exists(path));
}

// The https scheme is accepted but fetched as plain HTTP on port 80, which is why the server must
// bind exactly that port. The Host header then carries no port, unlike in the request test above.
TEST_F(ImageFetchTest, HttpsPictureIsFetchedFromPort80) {
  ScriptedServer server(80);
  ASSERT_TRUE(server.ok()) << server.error();
  server.set_default_reply(Reply::whole(http_response(kGif)));
  const std::string path = folder_ + "/s.tbi";
  char error[IMAGE_ERROR_SIZE] = {};
  ASSERT_EQ(image_fetch("https://127.0.0.1/secure/s.gif", path.c_str(), error, sizeof error, 1, 0),
            1)
      << error;
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(server.requests()[0].target, "/secure/s.gif");
  EXPECT_EQ(server.requests()[0].header("Host"), "127.0.0.1");
  EXPECT_EQ(read_file(path), kGif);
  // Leave no pooled connection to a port other tests bind.
  socket_close(socket_pool_take("127.0.0.1", 80, error, sizeof error));
}

}  // namespace
}  // namespace zuzi
