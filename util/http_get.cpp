/*
 * Fetches one address into memory with a GET and returns a result made of malloc blocks. An
 * attempt builds the request, opens a connection, sends, and hands the stream to a response
 * reader, which holds the body until it is accepted. Only an accepted body moves into the result,
 * and only then can the connection return to its pool. A failed keep-alive attempt is repeated
 * once without keep-alive, and a redirect is followed by a fresh call that accepts no further one.
 */
#include "util/http_get.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "util/fetch_cancel.h"
#include "util/http_reader.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tcp_connect.h"
#include "util/text.h"
#include "util/tls.h"
#include "util/url.h"

namespace zuzi {
namespace {

// Buffer for a body that ends with the connection: the limit plus one read plus the
// terminator, allocated once so that reading never reallocates.
constexpr size_t kUntilCloseCapacity = static_cast<size_t>(HTTP_MAX_BODY) + HTTP_BUFFER_SIZE + 1;

const char kCancelledText[] = "已取消";

// Copies the terminator as well. A failed malloc gives nullptr, so a result can carry an errorKind
// without a message.
char* heap_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The body buffers come from malloc and realloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<char, FreeDeleter>;

// The connection of one attempt: plain or TLS, closed unless handed back to its pool.
// A cancel registers the socket of the connection while the attempt uses it.
class Link {
 public:
  Link(bool tls, FetchCancel* cancel) : tls_(tls), cancel_(cancel) {}
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The socket is set in the stream for TLS too: the stream reads through bio but polls the socket
  // to wait with a limit. On false the link holds no usable connection, and the caller reports the
  // text in error.
  bool open(const ParsedUrl& url, bool pooled, char* error, size_t errorSize) {
    if (tls_) {
      tlsConn_.reset(pooled ? ssl_socket_pool_take(url.host, url.port, error, errorSize)
                            : tls_connect(url.host, url.port, error, errorSize));
      if (!tlsConn_) return false;
      stream.bio = tlsConn_->bio;
      stream.sock = tlsConn_->sock;
      return registered(tlsConn_->sock, error, errorSize);
    }
    sock_.reset(pooled ? socket_pool_take(url.host, url.port, error, errorSize, cancel_)
                       : tcp_connect(url.host, url.port, error, errorSize, cancel_));
    if (!sock_) return false;
    stream.sock = sock_.get();
    return registered(sock_.get(), error, errorSize);
  }
  // The registration must end first. Otherwise a cancel could shut down a descriptor number that
  // has been closed and already reused elsewhere. Calling this again, as the destructor does,
  // finds nothing left to close.
  void close() {
    scope_.reset();
    tlsConn_.reset();
    sock_.reset();
  }
  void give(const ParsedUrl& url) {
    // A connection that a cancel shut down is closed, never pooled.
    const bool clean = !scope_ || scope_->leave();
    scope_.reset();
    if (!clean) {
      close();
    } else if (tls_) {
      // release hands ownership to the pool, so the destructor that runs later does not close a
      // pooled connection.
      ssl_socket_pool_give(url.host, url.port, tlsConn_.release());
    } else {
      socket_pool_give(url.host, url.port, sock_.release());
    }
  }

  HttpStream stream;

 private:
  // Ties the new socket to the cancel, if there is one. When the registration is not entered, the
  // connection is closed here and the attempt ends with the cancelled text before anything is
  // sent.
  bool registered(int sock, char* error, size_t errorSize) {
    if (cancel_ == nullptr) return true;
    scope_.emplace(cancel_, sock);
    if (scope_->entered()) return true;
    close();
    std::snprintf(error, errorSize, "%s", kCancelledText);
    return false;
  }

  bool tls_;
  FetchCancel* cancel_;
  ScopedSocket sock_;
  TlsConnectionPtr tlsConn_;
  // Declared last: the registration ends before the connection is closed.
  std::optional<FetchCancelScope> scope_;
};

// kFinish passes only between the body readers and read: it means that reading has stopped and
// finish must judge what arrived. http_get sees just the other three.
enum class Outcome { kSuccess, kFailure, kRedirect, kFinish };

// One attempt after the connection is made and the request sent.
class Response {
 public:
  Response(Link& link, HttpResult* result, int useKeepAlive, int noRedirect)
      : link_(link), r_(result), keepAlive_(useKeepAlive != 0), noRedirect_(noRedirect != 0) {
    std::memset(buf_, 0, sizeof buf_);
    std::memset(&header_, 0, sizeof header_);
  }

  Outcome read(const ParsedUrl& url);
  const char* location() const { return header_.location; }

 private:
  // Marks the response unusable and replaces an earlier message. The partial body stays in body_
  // and is freed with this object, so it never reaches the result.
  Outcome fail(const std::string& text) {
    r_->errorKind = 2;
    std::free(r_->error);
    r_->error = heap_text(text);
    return Outcome::kFailure;
  }
  Outcome finish(const ParsedUrl& url);
  Outcome read_body(int bodyStart, int bodyHeld);
  Outcome read_chunked(int bodyStart);
  std::string incomplete_text() const {
    return http_incomplete_text(fileSize_, readTotal_, header_.isChunked, isChunkReceiveCompleted_);
  }

  Link& link_;
  HttpResult* r_;
  bool keepAlive_;
  bool noRedirect_;
  char buf_[HTTP_BUFFER_SIZE + 1];
  int held_ = 0;
  HttpHeader header_;
  int32_t fileSize_ = -1;
  int32_t readTotal_ = 0;
  int isChunkReceiveCompleted_ = 0;
  HeapBytes body_;
  size_t bodyCapacity_ = 0;
  bool bodyMade_ = false;
};

Outcome Response::read(const ParsedUrl& url) {
  int headLength = 0;
  HeadEnd end = http_read_head(link_.stream, buf_, &held_, &headLength);
  // Until a body is started, the count covers all bytes held, so that a message about a broken
  // head quotes what really arrived.
  readTotal_ = held_;
  // With no body made and no length known, finish fails in both modes; it only supplies the
  // wording.
  if (end == HeadEnd::kClosed) return finish(url);
  if (end == HeadEnd::kTooLarge) {
    return fail("读取 HTTP_BUFFER_SIZE 字节, 还没有读取完整个 HTTP Head.");
  }
  std::free(r_->head);
  r_->head = strndup(buf_, static_cast<size_t>(headLength));
  {
    // The parser gets a writable copy, so buf_ keeps the received bytes for the status checks and
    // the body that follow.
    std::string scratch(buf_, static_cast<size_t>(headLength));
    http_header_parse(scratch.data(), &header_);
  }

  if (!http_status_ok(buf_)) {
    std::string error;
    if (http_status_not_ok(buf_, held_, header_, noRedirect_, &error) == StatusEnd::kRedirect) {
      return Outcome::kRedirect;
    }
    return fail(error);
  }

  if (header_.contentEncoding[0] != '\0') {
    return fail(str_printf("暂不支持处理 header.contentEncoding:%s", header_.contentEncoding));
  }
  if (header_.contentLength != -1) {
    fileSize_ = header_.contentLength;
    // -1 means no stated length. Any other negative value turns into a huge unsigned one (-2
    // becomes 4294967294), so this single comparison refuses it together with real lengths above
    // the limit.
    if (static_cast<uint32_t>(fileSize_) > static_cast<uint32_t>(HTTP_MAX_BODY)) {
      return fail(
          str_printf("header.contentLength: %u, 大于10M", static_cast<unsigned>(fileSize_)));
    }
  }
  // Skips the four bytes of the blank line. With headLength 200 and 1000 bytes held, the body
  // starts at 204 and 796 of its bytes are already in buf_.
  int bodyStart = headLength + 4;
  Outcome body =
      header_.isChunked ? read_chunked(bodyStart) : read_body(bodyStart, held_ - bodyStart);
  return body == Outcome::kFinish ? finish(url) : body;
}

Outcome Response::read_body(int bodyStart, int bodyHeld) {
  // From here on the count covers body bytes only, which is what finish compares with the stated
  // length.
  readTotal_ = bodyHeld;
  if (fileSize_ == -1) {
    body_.reset(static_cast<char*>(std::malloc(kUntilCloseCapacity)));
    if (!body_) return fail("内存不足");
    bodyCapacity_ = kUntilCloseCapacity;
    bodyMade_ = true;
    std::memcpy(body_.get(), buf_ + bodyStart, static_cast<size_t>(bodyHeld));
    for (;;) {
      // The total is at most HTTP_MAX_BODY before each read, so a full read still ends within the
      // buffer and leaves a byte for the terminator.
      int ret = link_.stream.read(body_.get() + readTotal_, HTTP_BUFFER_SIZE);
      if (ret <= 0) return Outcome::kFinish;
      readTotal_ += ret;
      if (readTotal_ > HTTP_MAX_BODY) {
        return fail(str_printf("header.contentLength: %d, readTotal:%d > 10M",
                               header_.contentLength, readTotal_));
      }
    }
  }
  if (bodyHeld > fileSize_) {
    return fail(str_printf("读取的数据大小:%d, http header 返回的 Content-Length:%d", bodyHeld,
                           header_.contentLength));
  }
  body_.reset(static_cast<char*>(std::malloc(static_cast<size_t>(fileSize_) + 1)));
  if (!body_) return fail("内存不足");
  bodyCapacity_ = static_cast<size_t>(fileSize_) + 1;
  bodyMade_ = true;
  std::memcpy(body_.get(), buf_ + bodyStart, static_cast<size_t>(bodyHeld));
  // Asks for no more than the missing bytes, so nothing after this body is taken from the
  // connection. With 10000 stated and 1000 held, the first read asks for at most 9000. A short
  // body leaves the loop and is refused by finish.
  while (readTotal_ < fileSize_) {
    int ret = link_.stream.read(body_.get() + readTotal_, fileSize_ - readTotal_);
    if (ret <= 0) break;
    readTotal_ += ret;
  }
  return Outcome::kFinish;
}

Outcome Response::read_chunked(int bodyStart) {
  ChunkedRules rules;
  rules.fileSize = fileSize_;
  rules.maxBody = HTTP_MAX_BODY;
  rules.fullBufferText = "读取完 HTTP_BUFFER_SIZE 长度, 也没有找到 chunk 最后一个结束符";
  ChunkedProgress progress;
  std::string error;
  size_t length = 0;
  // Grows by doubling, with room for the terminator always included. At capacity 4096 with 4000
  // bytes stored, 500 more need 4501, so the buffer becomes 8192. A failed realloc leaves the old
  // block with body_.
  auto append = [&](const char* data, size_t n) -> bool {
    if (length + n + 1 > bodyCapacity_) {
      size_t capacity = std::max<size_t>(bodyCapacity_ * 2, length + n + 1);
      capacity = std::max<size_t>(capacity, 4096);
      char* grown = static_cast<char*>(std::realloc(body_.get(), capacity));
      if (grown == nullptr) return false;
      // realloc has already disposed of the old block, so the pointer is dropped without a free;
      // reset alone would free it a second time.
      body_.release();
      body_.reset(grown);
      bodyCapacity_ = capacity;
    }
    std::memcpy(body_.get() + length, data, n);
    length += n;
    return true;
  };
  ChunkedEnd end =
      http_read_chunked(link_.stream, buf_, held_, bodyStart, rules, append, &progress, &error);
  if (end == ChunkedEnd::kFailed) return fail(error);
  if (end == ChunkedEnd::kSinkFailed) return fail("内存不足");
  isChunkReceiveCompleted_ = progress.isChunkReceiveCompleted;
  // A chunk's size is recorded before its data arrives, so the sums differ exactly when the stream
  // ended inside a chunk.
  if (progress.recordedTotal == progress.received) {
    // A body without chunk data never reaches append. This call allocates the buffer that finish
    // needs for the terminator.
    if (!body_) append("", 0);
    if (!body_) return fail("内存不足");
    bodyMade_ = true;
    readTotal_ = static_cast<int32_t>(progress.recordedTotal);
  } else {
    // Drops the partial body and leaves bodyMade_ false, which makes finish fail; the count
    // remains for its message.
    body_.reset();
    readTotal_ = static_cast<int32_t>(progress.received);
  }
  return Outcome::kFinish;
}

// Decides whether the body is accepted, settles the connection, and then moves the body into the
// result. Without keep-alive, a body with no stated length is accepted as it stood when the stream
// ended.
Outcome Response::finish(const ParsedUrl& url) {
  if (!keepAlive_) {
    if (bodyMade_ && (fileSize_ == readTotal_ || fileSize_ == -1)) {
      link_.close();
    } else if (!bodyMade_ && fileSize_ == -1) {
      return fail(incomplete_text());
    } else {
      return fail(http_short_body_text("文件", fileSize_, readTotal_, link_.stream));
    }
  } else {
    // Keep-alive needs an end that can be recognised: a stated length that was met, or the last
    // chunk. A response with neither always fails here and is left to the retry in http_get.
    bool complete =
        bodyMade_ && (fileSize_ == readTotal_ || (header_.isChunked && isChunkReceiveCompleted_));
    if (!complete) return fail(incomplete_text());
    if (strcasecmp(header_.connection, "close") == 0) {
      link_.close();
    } else {
      link_.give(url);
    }
  }
  // Keep only what the body needs.
  size_t need = static_cast<size_t>(readTotal_) + 1;
  char* body = body_.release();
  // Only a large surplus is worth a realloc. A 20000-byte body read until close sits in 10493953
  // bytes and shrinks to 20001, while a buffer sized from a stated length has no surplus.
  if (bodyCapacity_ > need + 65536) {
    char* shrunk = static_cast<char*>(std::realloc(body, need));
    // If shrinking fails, the larger block is still valid and is kept.
    if (shrunk != nullptr) body = shrunk;
  }
  body[readTotal_] = '\0';
  r_->ok = 1;
  r_->body = body;
  r_->bodyLength = readTotal_;
  r_->errorKind = 0;
  std::free(r_->error);
  r_->error = nullptr;
  return Outcome::kSuccess;
}

}  // namespace

HttpResult* http_get(const char* address, const char* cookie, int useKeepAlive, int noRedirect) {
  return http_get(address, cookie, useKeepAlive, noRedirect, nullptr);
}

HttpResult* http_get(const char* address, const char* cookie, int useKeepAlive, int noRedirect,
                     FetchCancel* cancel) {
  // Zeroed memory means ok 0 and null pointers, so the early returns below set only the kind and
  // the message.
  auto* r = static_cast<HttpResult*>(std::calloc(1, sizeof(HttpResult)));
  if (r == nullptr) return nullptr;
  // The recursive calls below pass through here too, so a cancel that arrives between attempts
  // stops the next one before it connects.
  if ((cancel != nullptr && cancel->cancelled()) || fetch_interrupted()) {
    r->errorKind = 1;
    r->error = heap_text(kCancelledText);
    return r;
  }
  UrlOwner owner;
  if (address == nullptr || !url_parse(address, &owner.url)) {
    r->errorKind = 1;
    r->error = heap_text("网址不符合规范");
    return r;
  }
  const ParsedUrl& url = owner.url;
  const bool tls = url.port == 443;

  // Built before connecting: a request that does not fit is never sent, and a retry
  // would not fit either.
  char request[HTTP_REQUEST_SIZE];
  int requestLength = http_build_request(request, sizeof request, url, useKeepAlive != 0,
                                         url.port == 80 || url.port == 443, cookie);
  if (requestLength < 0) {
    r->errorKind = 1;
    r->error = heap_text(str_printf("请求太长: 超过 %d 字节的请求缓冲区", HTTP_REQUEST_SIZE));
    return r;
  }

  // A failed connect or send leaves this value in place and so reaches the same retry as an
  // unusable response.
  Outcome outcome = Outcome::kFailure;
  std::string location;
  {
    Link link(tls, cancel);
    char connectError[CONNECT_ERROR_SIZE] = {};
    if (!link.open(url, useKeepAlive != 0, connectError, sizeof connectError)) {
      r->errorKind = 1;
      r->error = heap_text(connectError);
    } else if (link.stream.send_all(request, requestLength) == -1) {
      r->errorKind = 1;
      r->error = heap_text("socket send() failed");
    } else {
      auto response = std::make_unique<Response>(link, r, useKeepAlive, noRedirect);
      outcome = response->read(url);
      // Copied because the header text belongs to response, which is destroyed at the end of this
      // block.
      if (outcome == Outcome::kRedirect) location = response->location();
    }
    // Leaving this scope closes the connection unless it went back to its pool. After a
    // redirect it is closed too: its redirect body is unread, so it can serve nothing.
  }
  if (outcome == Outcome::kSuccess) return r;
  if (outcome == Outcome::kRedirect) {
    http_result_free(r);
    // Passing noRedirect as 1 limits the chain to one redirect. The target starts with keep-alive
    // whatever the caller chose, and so gets its own retry.
    return http_get(location.c_str(), cookie, 1, 1, cancel);
  }
  // The repeated call has useKeepAlive 0 and cannot come back here, so an address gets at most two
  // attempts. This also recovers from a pooled connection that the server has closed in the
  // meantime.
  if (useKeepAlive && (cancel == nullptr || !cancel->cancelled()) && !fetch_interrupted()) {
    http_result_free(r);
    return http_get(address, cookie, 0, noRedirect, cancel);
  }
  return r;
}

// Every field comes from the malloc family, and free ignores null, so a partly filled result can
// be passed as well.
void http_result_free(HttpResult* result) {
  if (result == nullptr) return;
  std::free(result->head);
  std::free(result->body);
  std::free(result->error);
  std::free(result);
}

}  // namespace zuzi
