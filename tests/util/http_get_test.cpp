/*
 * Runs http_get against a scripted local server and checks the result, the exact error texts, the
 * request bytes and what happens to the connections. Each test sets the server's replies first,
 * then fetches, then reads the server's counters; these show retries, reuse and closing that the
 * result alone does not reveal. Several rules run through the tests: error kind 1 stands for
 * failures before a request is sent, kind 2 for a bad answer, and a failed keep-alive fetch is
 * tried once more without keep-alive. Pools, pace and the interrupt flag are process-wide, so
 * tests that change the last two restore them.
 */
#include "util/http_get.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "support/scripted_server.h"
#include "util/fetch_cancel.h"
#include "util/http_reader.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tls.h"

namespace zuzi {
namespace {

using test::chunked_response;
using test::http_response;
using test::Reply;
using test::ScriptedServer;

class HttpGetTest : public ::testing::Test {
 protected:
  // Runs once per suite, so a second time for the suite derived from this fixture. A failed
  // tls_init returns before the TLS pool is set up.
  static void SetUpTestSuite() {
    settings_install(default_settings());
    socket_pool_init();
    std::string error;
    ASSERT_TRUE(tls_init(&error)) << error;
    ssl_socket_pool_init();
  }
};

std::string head_of(size_t size) {
  // A head of exactly size bytes (before the blank line) with Content-Length 2.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
  // The fixed part is 43 bytes long, so a head of 8188 gets 8145 padding bytes. size must not be
  // below 43, or the unsigned subtraction wraps round.
  head.append(size - head.size(), 'p');
  return head + "\r\n\r\nok";
}

std::string big(size_t n) { return std::string(n, 'b'); }

// Joins parts that are partly literals and partly built strings, which keeps the case table
// readable.
std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out.append(p);
  return out;
}

enum Expect { kOk, kFails };

// One row of the framing table: what the server sends and what http_get must make of it.
struct Case {
  const char* name;
  std::string reply;  // served to every request, then the connection closes
  // With 1 the request goes out as HTTP/1.1 with keep-alive, and a failing row then counts two
  // requests because of the retry. With 0 it is HTTP/1.0 and a failure is final after one.
  int useKeepAlive;
  Expect expect;
  std::string bodyOrError;  // exact body, or exact error text (a prefix when it ends in '~')
  int requests;             // requests the server sees
  bool wholeOnly = false;   // depends on bytes arriving together with the head
};

std::vector<Case> framing_cases() {
  // Each chunk is below the 10 MiB limit, but 6291456 + 5242880 = 11534336 is above it. The
  // refusal comes when the second size line is read, as the numbers in the expected error show.
  std::string tooBigChunks = chunked_response({big(6 * 1024 * 1024), big(5 * 1024 * 1024)});
  // Some numbers in the rows are derived. A head of 8188 bytes plus the 4 bytes of its blank line
  // makes 8192, so 8189 is the first that no longer fits. Chunk sizes are hexadecimal: 1a is 26
  // and a is 10, while ffffffff reads as -1 in 32 bits. 4294967295 is that same -1, an unknown
  // length, printed unsigned. 10485761 is 10 MiB plus one byte.
  return {
      {"content_length", http_response("hello"), 0, kOk, "hello", 1},
      {"content_length_zero", http_response(""), 1, kOk, "", 1},
      {"chunked", chunked_response({"hello"}), 0, kOk, "hello", 1},
      {"chunked_several", chunked_response({"ab", std::string(9000, 'x'), "cd"}), 1, kOk,
       cat({"ab", std::string(9000, 'x'), "cd"}), 1},
      {"chunk_size_with_extension",
       cat({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=v\r\n",
            std::string(26, 'z'), "\r\n0\r\n\r\n"}),
       0, kOk, std::string(26, 'z'), 1},
      {"until_close_http10", "HTTP/1.0 200 OK\r\n\r\nuntil close", 0, kOk, "until close", 1},
      {"lower_case_status_accepted", "http/1.1 200 ok\r\ncontent-length: 2\r\n\r\nhi", 0, kOk, "hi",
       1},
      {"head_of_8188_fits", head_of(8188), 0, kOk, "ok", 1},
      {"head_of_8189_too_large", head_of(8189), 0, kFails,
       "读取 HTTP_BUFFER_SIZE 字节, 还没有读取完整个 HTTP Head.", 1},
      {"status_wording", http_response("x", "", "HTTP/1.1 200 Okay"), 0, kFails,
       "返回错误的http状态码:\nHTTP/1.1 200 Okay\r\nContent-Length: 1\r\n\r\n~", 1},
      {"not_found", http_response("gone", "", "HTTP/1.1 404 Not Found"), 1, kFails,
       "404 Not Found - 文件不存在", 2},
      {"server_error", http_response("", "", "HTTP/1.0 500 Oops"), 0, kFails,
       "返回错误的http状态码:\nHTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n", 1},
      {"gzip_refused", http_response("z", "Content-Encoding: gzip\r\n"), 0, kFails,
       "暂不支持处理 header.contentEncoding:gzip", 1},
      {"length_over_10m", "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n", 0, kFails,
       "header.contentLength: 10485761, 大于10M", 1},
      {"more_buffered_than_length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", 0, kFails,
       "读取的数据大小:4, http header 返回的 Content-Length:2", 1, true},
      {"cut_short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, kFails,
       "文件大小:10, 实际接收到的文件大小:3, ret:0, errno:0", 1},
      {"cut_short_keep_alive", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 1, kFails,
       "文件大小:10, 实际接收到的文件大小:3, ret:0, errno:0", 2},
      {"no_head_at_all", "", 0, kFails,
       "(fileSize:未定义, readTotal:0), (header.isChunked:0, isChunkReceiveCompleted:0)", 1},
      {"chunked_ends_at_chunk_boundary",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0, kFails,
       "下载图片失败3: 图片大小:4294967295, 实际接收到的文件大小:~", 1},
      {"chunked_ends_inside_chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nhello", 0, kFails,
       "(fileSize:未定义, readTotal:5), (header.isChunked:1, isChunkReceiveCompleted:0)", 1},
      {"chunked_trailer_missing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", 0, kFails,
       "读取chunk最后的结束符时出错: syCount:0, bufferSize:8192, ret:0, errno:0", 1},
      {"chunk_size_negative", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n",
       0, kFails, "不正常: 这里就有问题了, chunksize:-1", 1},
      {"chunked_over_10m", tooBigChunks, 0, kFails,
       "chunked 数据大于10M: 已接收:6291456, chunksize:5242880", 1},
  };
}

// Every framing and failure, with the reply in one write and one byte per write.
TEST_F(HttpGetTest, FramingsAndFailuresAsData) {
  for (const Case& c : framing_cases()) {
    for (bool bytewise : {false, true}) {
      // One byte per write is slow for the large replies and adds nothing there.
      if (bytewise && (c.reply.size() > 20000 || c.wholeOnly)) continue;
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " (one byte per write)" : " (whole)"));
      // A new server for each run starts the request count at zero.
      ScriptedServer server;
      ASSERT_TRUE(server.ok()) << server.error();
      Reply reply = bytewise ? Reply::bytewise(c.reply) : Reply::whole(c.reply);
      // The close after the reply is what ends the bodies without a length, and what makes the
      // cut-short rows fail at once instead of waiting.
      server.set_default_reply(reply.then_close());
      HttpResultPtr r(http_get(server.url("/p").c_str(), nullptr, c.useKeepAlive, 0));
      ASSERT_NE(r, nullptr);
      if (c.expect == kOk) {
        ASSERT_EQ(r->ok, 1) << (r->error ? r->error : "");
        EXPECT_EQ(r->errorKind, 0);
        EXPECT_EQ(r->error, nullptr);
        ASSERT_NE(r->body, nullptr);
        EXPECT_EQ(std::string(r->body, static_cast<size_t>(r->bodyLength)), c.bodyOrError);
        // The body is followed by a NUL that bodyLength does not count, which lets other tests
        // compare it as a C string.
        EXPECT_EQ(r->body[r->bodyLength], '\0');
      } else {
        EXPECT_EQ(r->ok, 0);
        EXPECT_EQ(r->errorKind, 2);
        EXPECT_EQ(r->body, nullptr);
        ASSERT_NE(r->error, nullptr);
        std::string expected = c.bodyOrError;
        if (!expected.empty() && expected.back() == '~') {
          expected.pop_back();
          // rfind from position 0 can match only at the very start, so this is a prefix test.
          EXPECT_EQ(std::string(r->error).rfind(expected, 0), 0u) << r->error;
        } else {
          EXPECT_EQ(std::string(r->error), expected);
        }
      }
      EXPECT_TRUE(server.wait_for_requests(c.requests));
      // The wait above proves that enough requests came; this catches one too many, such as a
      // retry that should not happen.
      EXPECT_EQ(server.request_count(), c.requests);
    }
  }
}

TEST_F(HttpGetTest, HeadIsKeptWithoutTheBlankLine) {
  ScriptedServer server;
  server.push_reply(Reply::whole(http_response("x", "X-A: 1\r\n")));
  HttpResultPtr r(http_get(server.url("/").c_str(), nullptr, 1, 0));
  ASSERT_EQ(r->ok, 1);
  // The status line is part of the kept head, and the line break after the last header is gone.
  EXPECT_STREQ(r->head, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX-A: 1");
}

TEST_F(HttpGetTest, RequestTextByteForByte) {
  ScriptedServer server;
  server.set_default_reply(Reply::whole(http_response("x")));
  HttpResultPtr a(http_get(server.url("/a/b?c=1&d=%20").c_str(), "k=v; s=1", 1, 0));
  // http_get returns only after its answer, so the first call is always requests[0] and this one
  // requests[1].
  HttpResultPtr b(http_get(server.url("/z").c_str(), nullptr, 0, 0));
  ASSERT_TRUE(server.wait_for_requests(2));
  auto requests = server.requests();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string agent =
      "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
      "8.0; Windows NT 5.2; Trident/4.0; CIBA)\r\nHost: ";
  // The cookie goes last, after the Connection header. The Host value carries the port because the
  // server does not listen on 80.
  EXPECT_EQ(requests[0].head, "GET /a/b?c=1&d=%20 HTTP/1.1" + agent + host +
                                  "\r\nConnection: keep-alive\r\nCookie: k=v; s=1");
  EXPECT_EQ(requests[1].head, "GET /z HTTP/1.0" + agent + host + "\r\nConnection: close");
}

// Kind 1 covers addresses that are refused and connections that cannot be made. The second address
// is refused for having no path after the host, and the last one is well formed but relies on
// nothing listening on port 1. No answer was read, so head stays null.
TEST_F(HttpGetTest, AddressAndConnectFailuresAreKindOne) {
  struct {
    std::string address;
    std::string error;
  } cases[] = {
      {"ftp://127.0.0.1/x", "网址不符合规范"},
      {"http://127.0.0.1", "网址不符合规范"},
      {"http://127.0.0.1:1/x", "使用非阻塞方式连接超时。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    HttpResultPtr r(http_get(c.address.c_str(), nullptr, 1, 0));
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->errorKind, 1);
    ASSERT_NE(r->error, nullptr);
    EXPECT_EQ(std::string(r->error), c.error);
    EXPECT_EQ(r->head, nullptr);
  }
}

TEST_F(HttpGetTest, RequestTooLongIsRefusedBeforeConnecting) {
  ScriptedServer server;
  // 4101 characters of path already exceed the limit of 4096 that the error text names, before any
  // header is added.
  std::string path(4101, 'a');
  path[0] = '/';
  HttpResultPtr r(http_get(server.url(path).c_str(), nullptr, 1, 0));
  EXPECT_EQ(r->errorKind, 1);
  ASSERT_NE(r->error, nullptr);
  EXPECT_NE(std::string(r->error).find("4096"), std::string::npos) << r->error;
  EXPECT_EQ(server.connection_count(), 0);
  // A cookie can make it too long as well.
  std::string cookie(4000, 'c');
  HttpResultPtr withCookie(http_get(server.url("/x").c_str(), cookie.c_str(), 0, 0));
  EXPECT_EQ(withCookie->errorKind, 1);
  EXPECT_EQ(server.connection_count(), 0);
}

TEST_F(HttpGetTest, KeepAliveRulesAndPooling) {
  ScriptedServer server;
  // Neither answer ends with a close by the server, so a connection that closes in this test was
  // closed by the client.
  server.set_handler([](const test::Request& req) {
    if (req.target == "/close") return Reply::whole(http_response("c", "Connection: close\r\n"));
    return Reply::whole(http_response("k"));
  });
  const char* host = "127.0.0.1";
  const int port = server.port();
  HttpResultPtr first(http_get(server.url("/a").c_str(), nullptr, 1, 0));
  ASSERT_EQ(first->ok, 1);
  // The count is read after http_get has returned, by which time the connection has been put back.
  EXPECT_EQ(socket_pool_idle_count(host, port), 1);
  HttpResultPtr second(http_get(server.url("/b").c_str(), nullptr, 1, 0));
  ASSERT_EQ(second->ok, 1);
  EXPECT_EQ(server.connection_count(), 1) << "the second request rides the pooled connection";
  EXPECT_EQ(socket_pool_idle_count(host, port), 1);

  // "Connection: close" is never pooled; the connection it came on is closed.
  HttpResultPtr closing(http_get(server.url("/close").c_str(), nullptr, 1, 0));
  ASSERT_EQ(closing->ok, 1);
  // The request took the idle connection out of the pool and did not return it, so the count drops
  // from 1 to 0.
  EXPECT_EQ(socket_pool_idle_count(host, port), 0);
  EXPECT_TRUE(server.wait_for_closed_connections(1));

  // Without keep-alive nothing is pooled and a fresh connection is used.
  HttpResultPtr plain(http_get(server.url("/d").c_str(), nullptr, 0, 0));
  ASSERT_EQ(plain->ok, 1);
  EXPECT_EQ(socket_pool_idle_count(host, port), 0);
  // Two in all: /a, /b and /close shared the first connection, and /d opened the second.
  EXPECT_EQ(server.connection_count(), 2);
  EXPECT_TRUE(server.wait_for_closed_connections(2));
}

// A pooled connection that the server has closed meanwhile is dropped when taken: the
// request goes out with keep-alive on a fresh connection.
TEST_F(HttpGetTest, StalePooledConnectionIsDroppedWhenTaken) {
  ScriptedServer server;
  // Answers without "Connection: close", then drops the connection.
  server.set_default_reply(Reply::whole(http_response("fresh")).then_close());
  HttpResultPtr first(http_get(server.url("/1").c_str(), nullptr, 1, 0));
  ASSERT_EQ(first->ok, 1);
  // Without this wait the second fetch could take the connection before the close has arrived, and
  // the test would exercise another path.
  ASSERT_TRUE(server.wait_for_closed_connections(1));

  HttpResultPtr second(http_get(server.url("/2").c_str(), nullptr, 1, 0));
  ASSERT_EQ(second->ok, 1) << second->error;
  EXPECT_EQ(std::string(second->body), "fresh");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // HTTP/1.1 in the last request shows that the fetch succeeded at its first attempt; the retry
  // would have been sent as HTTP/1.0.
  EXPECT_NE(requests.back().head.find("GET /2 HTTP/1.1"), std::string::npos);
  EXPECT_EQ(server.connection_count(), 2);
}

// An answer with neither a length nor chunks ends only when the connection closes, which the
// keep-alive attempt does not accept as an ending. The retry asks with HTTP/1.0, where reading
// until the close is allowed, so the caller sees a plain success.
TEST_F(HttpGetTest, BodyWithoutLengthUnderKeepAliveIsFetchedAgainWithHttp10) {
  ScriptedServer server;
  server.set_default_reply(Reply::whole("HTTP/1.1 200 OK\r\n\r\nno length").then_close());
  HttpResultPtr r(http_get(server.url("/n").c_str(), nullptr, 1, 0));
  ASSERT_EQ(r->ok, 1) << r->error;
  EXPECT_EQ(std::string(r->body), "no length");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // 18 characters cover the request line, its line break and the first letter of the Accept
  // header.
  EXPECT_EQ(requests[0].head.substr(0, 18), "GET /n HTTP/1.1\r\nA");
  EXPECT_EQ(requests[1].head.substr(0, 18), "GET /n HTTP/1.0\r\nA");
}

TEST_F(HttpGetTest, UntilCloseBodyOverTenMegabytesFails) {
  ScriptedServer server;
  // Without a Content-Length the size is unknown in advance, so the limit can be applied only
  // while the bytes arrive. The -1 in the error below stands for the absent length.
  server.set_default_reply(
      Reply::whole("HTTP/1.0 200 OK\r\n\r\n" + big(10485760 + 10000)).then_close());
  HttpResultPtr r(http_get(server.url("/big").c_str(), nullptr, 0, 0));
  EXPECT_EQ(r->ok, 0);
  EXPECT_EQ(r->errorKind, 2);
  ASSERT_NE(r->error, nullptr);
  std::string e = r->error;
  // The amount read so far depends on how the bytes were split on the way, so only the text before
  // and after it is compared.
  EXPECT_EQ(e.rfind("header.contentLength: -1, readTotal:", 0), 0u) << e;
  EXPECT_EQ(e.substr(e.size() - 6), " > 10M") << e;

  // Exactly 10 MiB with a length is accepted.
  ScriptedServer exact;
  exact.set_default_reply(Reply::whole(http_response(big(10485760))));
  HttpResultPtr ok(http_get(exact.url("/ten").c_str(), nullptr, 1, 0));
  ASSERT_EQ(ok->ok, 1);
  // The limit itself is still allowed: 10485760 passes here, while one byte more is refused in the
  // framing table.
  EXPECT_EQ(ok->bodyLength, 10485760);
}

TEST_F(HttpGetTest, OneRedirectIsFollowedAndASecondRefused) {
  ScriptedServer server;
  const std::string origin = server.origin();
  // The answers depend on the target alone, so a retried request meets the same redirect again.
  server.set_handler([&](const test::Request& req) {
    if (req.target == "/r1") {
      return Reply::whole(
          http_response("", "Location: " + origin + "/final\r\n", "HTTP/1.1 302 Found"));
    }
    if (req.target == "/r2") {
      return Reply::whole(
          http_response("", "Location: " + origin + "/r1\r\n", "HTTP/1.1 301 Moved Permanently"));
    }
    if (req.target == "/rel") {
      return Reply::whole(http_response("", "Location: /final\r\n", "HTTP/1.0 302 Found"));
    }
    return Reply::whole(http_response("landed"));
  });
  HttpResultPtr one(http_get(server.url("/r1").c_str(), nullptr, 1, 0));
  ASSERT_EQ(one->ok, 1) << one->error;
  EXPECT_EQ(std::string(one->body), "landed");

  HttpResultPtr two(http_get(server.url("/r2").c_str(), nullptr, 1, 0));
  EXPECT_EQ(two->ok, 0);
  ASSERT_NE(two->error, nullptr);
  // /r2 leads to /r1, whose own redirect is the second and is not followed. The error therefore
  // quotes the 302 of /r1 and not the 301 of /r2.
  EXPECT_EQ(std::string(two->error).rfind("返回错误的http状态码:\nHTTP/1.1 302 Found", 0), 0u)
      << two->error;

  // The last argument set to 1 turns following off, so the first redirect is already reported as a
  // bad status.
  HttpResultPtr refused(http_get(server.url("/r1").c_str(), nullptr, 0, 1));
  EXPECT_EQ(refused->ok, 0);
  EXPECT_EQ(std::string(refused->error).rfind("返回错误的http状态码:\nHTTP/1.1 302", 0), 0u);

  HttpResultPtr relative(http_get(server.url("/rel").c_str(), nullptr, 0, 0));
  // The Location value is used as a full address. "/final" has no scheme or host, so it fails the
  // same address check as a bad address from the caller.
  EXPECT_EQ(relative->errorKind, 1);
  EXPECT_STREQ(relative->error, "网址不符合规范");
}

TEST_F(HttpGetTest, ConnectionOfAFollowedRedirectIsClosed) {
  ScriptedServer server;
  const std::string origin = server.origin();
  server.set_handler([&](const test::Request& req) {
    if (req.target == "/from") {
      return Reply::whole(
          http_response("moved", "Location: " + origin + "/to\r\n", "HTTP/1.1 301 Moved"));
    }
    return Reply::whole(http_response("arrived"));
  });
  HttpResultPtr r(http_get(server.url("/from").c_str(), nullptr, 1, 0));
  ASSERT_EQ(r->ok, 1) << r->error;
  EXPECT_EQ(std::string(r->body), "arrived");
  // Redirect and target are on the same host and port, yet the first connection is not reused for
  // the second request.
  EXPECT_EQ(server.connection_count(), 2);
  EXPECT_TRUE(server.wait_for_closed_connections(1)) << "the redirect's connection stays open";
  // The one idle connection is the one that delivered the final answer.
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", server.port()), 1);
}

// first in one write, then rest in pieces of size bytes with a pause after each.
Reply drip(const std::string& first, const std::string& rest, size_t size,
           std::chrono::milliseconds pause) {
  Reply reply = Reply::whole(first);
  for (size_t at = 0; at < rest.size(); at += size) {
    // substr shortens the last piece when rest is not a multiple of size. An empty first simply
    // lets the pieces start at once.
    reply.then_whole(rest.substr(at, size)).then_pause(pause);
  }
  return reply;
}

// A shortened pace (1 KiB in every 400 ms) for the tests below; the real one is 30 KiB
// in every 30 s.
class PacedHttpGetTest : public HttpGetTest {
 protected:
  // The pace is a process-wide setting, so it is set before each test and put back to the defaults
  // in TearDown; otherwise the tests of the other suite would run under the short window.
  void SetUp() override {
    HttpPace pace;
    pace.window = std::chrono::milliseconds(400);
    pace.minBytes = 1024;
    http_set_pace(pace);
  }
  void TearDown() override { http_set_pace(HttpPace{}); }
};

// Answers that arrive too slowly end as time-outs: the keep-alive attempt, then its one
// retry without keep-alive, each within a few windows of its request. An answer that
// keeps the pace, however long it takes, is received.
TEST_F(PacedHttpGetTest, AnswersBelowTheirPaceEndAsTimeOuts) {
  using std::chrono::milliseconds;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  // 186a0 is 100000 in hexadecimal, so the chunk promises as many bytes as the Content-Length
  // above.
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n";
  struct PaceCase {
    const char* name;
    Reply reply;
    Expect expect;
    std::string errorPart;  // in the final error
  };
  // The pace asks for 1024 bytes in each 400 ms. One byte every 40 ms brings about 10, 64 bytes
  // every 100 ms about 256, and 16 bytes every 30 ms about 213, so the first four fall short
  // although data keeps coming. The last brings 2048 bytes every 60 ms, well above the pace, and
  // takes about 13 pieces or 780 ms, longer than one window.
  const PaceCase cases[] = {
      {"a head one byte at a time", drip("", head + big(100000), 1, milliseconds(40)), kFails,
       "(fileSize:未定义, readTotal:"},
      {"a body with its length one byte at a time", drip(head, big(100000), 1, milliseconds(40)),
       kFails, "errno:110"},
      {"a body in 64-byte pieces", drip(head, big(100000), 64, milliseconds(100)), kFails,
       "errno:110"},
      {"a chunk that never ends", drip(chunkedHead, big(100000), 16, milliseconds(30)), kFails,
       "(fileSize:未定义, readTotal:"},
      {"a long answer that keeps the pace",
       drip("", http_response(big(24 * 1024)), 2048, milliseconds(60)), kOk, ""},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    // Set as the default reply so that the retry gets the same slow answer as the first attempt.
    server.set_default_reply(c.reply);
    HttpResultPtr r(http_get(server.url("/slow").c_str(), nullptr, 1, 0));
    ASSERT_NE(r, nullptr);
    if (c.expect == kOk) {
      ASSERT_EQ(r->ok, 1) << (r->error ? r->error : "");
      EXPECT_EQ(r->bodyLength, 24 * 1024);
      EXPECT_EQ(server.request_count(), 1);
      continue;
    }
    EXPECT_EQ(r->ok, 0);
    ASSERT_NE(r->error, nullptr);
    // 110 is ETIMEDOUT on Linux. The rows without a known length are recognised by the error text
    // for an unfinished answer instead.
    EXPECT_NE(std::string(r->error).find(c.errorPart), std::string::npos) << r->error;
    EXPECT_EQ(server.request_count(), 2) << "the one retry without keep-alive";
  }
}

// The interrupt of the process ends a fetch that waits for an answer, and no retry
// follows; the next fetch after the reset runs as usual.
TEST_F(HttpGetTest, InterruptEndsAWaitingFetchWithoutRetry) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  // Only the first request meets the long pause; later ones get the default reply.
  server.push_reply(Reply().then_pause(std::chrono::seconds(60)));
  server.set_default_reply(Reply::whole(http_response("after")));
  HttpResultPtr r;
  // The fetch needs its own thread because it blocks. r is written there and read here only after
  // the join, so it needs no lock.
  std::thread fetch([&] { r.reset(http_get(server.url("/hang").c_str(), nullptr, 1, 0)); });
  // The request must have arrived before the interrupt, or the fetch would be refused at its start
  // instead of being stopped while it waits.
  ASSERT_TRUE(server.wait_for_requests(1));
  fetch_interrupt();
  fetch.join();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ok, 0);
  EXPECT_EQ(server.request_count(), 1);
  // The interrupt stays in force until it is reset, so a new fetch is turned down as cancelled.
  HttpResultPtr refused(http_get(server.url("/x").c_str(), nullptr, 1, 0));
  EXPECT_EQ(refused->ok, 0);
  EXPECT_STREQ(refused->error, "已取消");
  // Without the reset, later fetches in this process would be refused too, those of other tests
  // included.
  fetch_interrupt_reset();
  HttpResultPtr next(http_get(server.url("/next").c_str(), nullptr, 1, 0));
  ASSERT_EQ(next->ok, 1) << next->error;
  EXPECT_STREQ(next->body, "after");
}

// Bytes past the end of an answer (a second answer smuggled behind the first) are never
// read as the next answer: whether they came with the answer or while the connection
// waited in the pool, the connection is closed and the next request gets its own answer.
// (Bytes that come only after the next request went out are not told apart.)
TEST_F(HttpGetTest, BytesPastAnAnswerAreNeverTheNextAnswer) {
  const std::string smuggled = http_response("SMUGGLED");
  // The first row puts the extra bytes right behind the answer. The second sends them 100 ms
  // later, when the fetch has returned and its connection waits in the pool.
  struct SmuggleCase {
    const char* name;
    Reply firstReply;
  } cases[] = {
      {"in the same write", Reply::whole(http_response("/1") + smuggled)},
      {"while the connection is idle in the pool", Reply::whole(http_response("/1"))
                                                       .then_pause(std::chrono::milliseconds(100))
                                                       .then_whole(smuggled)
                                                       .then_close()},
  };
  for (const SmuggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    bool first = true;
    server.set_handler([&](const test::Request& request) {
      // exchange returns the old value and clears the flag, so one request gets the prepared
      // reply. Later ones get their own target as the body, which makes a mixed-up answer visible.
      if (std::exchange(first, false)) return c.firstReply;
      return Reply::whole(http_response(request.target));
    });
    HttpResultPtr one(http_get(server.url("/1").c_str(), nullptr, 1, 0));
    ASSERT_EQ(one->ok, 1) << one->error;
    EXPECT_STREQ(one->body, "/1");
    // The last case's bytes have arrived once the server closed after them.
    if (c.firstReply.steps.back().kind == test::ReplyStep::kClose) {
      ASSERT_TRUE(server.wait_for_closed_connections(1));
    }
    HttpResultPtr two(http_get(server.url("/2").c_str(), nullptr, 1, 0));
    ASSERT_EQ(two->ok, 1) << two->error;
    EXPECT_STREQ(two->body, "/2");
  }
}

}  // namespace
}  // namespace zuzi
