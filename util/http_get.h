// The HTTP/1.x client for everything read into memory (pages, service answers).
#pragma once

#include <cstdint>
#include <memory>

namespace zuzi {

class FetchCancel;

constexpr int HTTP_BUFFER_SIZE = 8192;
// Largest body accepted, with or without a stated length.
constexpr int32_t HTTP_MAX_BODY = 10485760;
// Room for the request text, terminator included.
constexpr int HTTP_REQUEST_SIZE = 4096;

struct HttpResult {
  int32_t ok;          // 1 when the body was received completely
  char* head;          // response head without the blank line, or nullptr
  char* body;          // body plus one terminating zero byte, nullptr on failure
  int32_t bodyLength;  // body bytes, terminator not counted
  int32_t errorKind;   // 0 success, 1 request not made, 2 response unusable
  char* error;         // failure message (UTF-8), nullptr on success
};

// One GET of address (http or https; port 443 means TLS). cookie may be null.
// useKeepAlive: HTTP/1.1 over a pooled connection, retried once without keep-alive on
// any failure after the address was accepted. noRedirect: 301/302 are unexpected.
// Never returns null; free the result with http_result_free.
HttpResult* http_get(const char* address, const char* cookie, int useKeepAlive, int noRedirect);
// As above; a cancel (which may be null) ends the fetch at once, with a failure
// (errorKind 1 when it came before the request was sent).
HttpResult* http_get(const char* address, const char* cookie, int useKeepAlive, int noRedirect,
                     FetchCancel* cancel);
void http_result_free(HttpResult* result);

struct HttpResultDeleter {
  void operator()(HttpResult* r) const { http_result_free(r); }
};
using HttpResultPtr = std::unique_ptr<HttpResult, HttpResultDeleter>;

}  // namespace zuzi
