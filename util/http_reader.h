// Reading machinery shared by the HTTP clients (http_get, image_fetch): the byte
// stream over a plain socket or a TLS stream, the request text, the response head and
// the chunked body decoder.
#pragma once

#include <openssl/bio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zuzi {

struct ParsedUrl;
struct HttpHeader;

// The pace every transfer must keep: from the moment its request is sent, each window
// of this length must bring at least minBytes, or the transfer ends as a time-out.
struct HttpPace {
  std::chrono::milliseconds window{30000};
  int64_t minBytes = 30 * 1024;
};
// The pace of the transfers started from now on (tests shorten the window).
void http_set_pace(const HttpPace& pace);
HttpPace http_pace();

// Reads and writes over a plain socket or a TLS stream (the first one set), keeping
// the last read's result and errno for the messages that quote them.
struct HttpStream {
  int sock = 0;
  BIO* bio = nullptr;
  int lastRet = 0;
  int lastErrno = 0;
  // Bytes read (> 0), or 0 / -1 when the peer closed, 10 s passed without a byte, the
  // transfer fell below its pace (lastErrno ETIMEDOUT), fetches were interrupted
  // (ECANCELED) or the read failed.
  int read(char* dst, int size);
  // Writes all bytes; returns size, or -1 on failure. The first write starts the pace.
  int send_all(const char* data, int size);

 private:
  // Waits until the stream has bytes to read; false (with lastRet and lastErrno set)
  // when it must end instead.
  bool await_readable();

  bool paced_ = false;
  std::chrono::steady_clock::time_point windowEnd_{};
  std::chrono::steady_clock::time_point lastData_{};
  int64_t windowBytes_ = 0;
  HttpPace pace_{};
};

// Writes the GET request into request (capacity bytes, terminator included) and returns
// its length, or -1 when it does not fit. port80Or443 says whether the Host line goes
// without a port; cookie may be null.
int http_build_request(char* request, int capacity, const ParsedUrl& url, bool keepAlive,
                       bool hostWithoutPort, const char* cookie);

// The status line says "HTTP/1.1 200 OK" or "HTTP/1.0 200 OK" (letter case ignored),
// the reason being that word alone ("200 Okay" is another wording, not accepted).
bool http_status_ok(const char* received);

// What a head whose status is not "200 OK" (http_status_ok false) leads to: a redirect
// to header.location (301 or 302 with a Location, unless noRedirect), or a failure
// with its message in *error ("404 Not Found - 文件不存在", else "返回错误的http状态码:\n"
// and the first line(s) of the held bytes, at most 256).
enum class StatusEnd { kRedirect, kFailed };
StatusEnd http_status_not_ok(const char* received, int held, const HttpHeader& header,
                             bool noRedirect, std::string* error);

// The message for a keep-alive body that did not arrive complete.
std::string http_incomplete_text(int32_t fileSize, int32_t readTotal, int isChunked,
                                 int isChunkReceiveCompleted);
// The message for a body shorter than its stated length after the connection ended;
// what names the thing received ("文件", "图片").
std::string http_short_body_text(const char* what, int32_t fileSize, int32_t readTotal,
                                 const HttpStream& stream);

// Reads into buffer (HTTP_BUFFER_SIZE bytes plus a terminator) until the held bytes
// contain "\r\n\r\n". kFound: *headLength is the offset of that end. kClosed: a read
// ended the stream first. kTooLarge: the buffer filled without it. *held is kept up
// to date in every case.
enum class HeadEnd { kFound, kClosed, kTooLarge };
HeadEnd http_read_head(HttpStream& stream, char* buffer, int* held, int* headLength);

// A chunked body. The decoder starts at buffer[position] with held valid bytes and
// hands each piece of chunk data to sink as it leaves the buffer or arrives from a
// read; a sink returning false stops it (kSinkFailed).
struct ChunkedRules {
  int32_t fileSize = -1;       // quoted in the refill failure message
  int64_t maxBody = -1;        // chunk bytes allowed in total; -1: no limit
  const char* fullBufferText;  // message when the final line end never comes
};
struct ChunkedProgress {
  int64_t recordedTotal = 0;  // sum of the chunk sizes read
  int64_t received = 0;       // chunk bytes handed to the sink
  int isChunkReceiveCompleted = 0;
};
enum class ChunkedEnd { kComplete, kEndedInsideChunk, kFailed, kSinkFailed };
ChunkedEnd http_read_chunked(HttpStream& stream, char* buffer, int held, int position,
                             const ChunkedRules& rules,
                             const std::function<bool(const char*, size_t)>& sink,
                             ChunkedProgress* progress, std::string* error);

}  // namespace zuzi
