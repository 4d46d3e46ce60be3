/*
 * Moves HTTP bytes between a connection and the callers' buffers, under limits on idle time and on
 * pace. The caller sends the request first, which starts the pace, then reads the head into a
 * buffer, checks the status, and takes the body from the same buffer, since body bytes may have
 * arrived with the head. The chunk decoder continues from those held bytes and passes the data on
 * without its framing. The pace setting is the one state shared between transfers; each stream
 * copies it at its first send.
 */
#include "util/http_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "util/fetch_cancel.h"
#include "util/http_get.h"
#include "util/text.h"
#include "util/url.h"

namespace zuzi {

namespace {

using Clock = std::chrono::steady_clock;

// A read that brings nothing for this long fails, as the socket's own time-out did.
constexpr std::chrono::milliseconds kIdleLimit{10000};
// Longest single wait, so that an interrupt is seen within it.
constexpr std::chrono::milliseconds kWaitSlice{200};

// Guards g_pace, whose two fields must be read and written as a pair.
std::mutex g_paceMutex;
HttpPace g_pace;

}  // namespace

void http_set_pace(const HttpPace& pace) {
  std::lock_guard<std::mutex> lock(g_paceMutex);
  g_pace = pace;
}

HttpPace http_pace() {
  std::lock_guard<std::mutex> lock(g_paceMutex);
  return g_pace;
}

// Waits in short slices and checks interrupt, pace and idle time before each one. True only means
// that a read should be tried: errors and the end of the stream also return true, so that the read
// itself reports them.
bool HttpStream::await_readable() {
  // Bytes a TLS stream has already decrypted need no wait.
  if (bio != nullptr && BIO_pending(bio) > 0) return true;
  if (sock <= 0) return true;
  for (;;) {
    if (fetch_interrupted()) {
      lastRet = -1;
      lastErrno = ECANCELED;
      return false;
    }
    const Clock::time_point now = Clock::now();
    // A window is judged once it has passed. With the default of 30720 bytes in 30 s, 30000 bytes
    // end the transfer and 40000 let it go on.
    if (paced_ && now >= windowEnd_) {
      if (windowBytes_ < pace_.minBytes) {
        lastRet = -1;
        lastErrno = ETIMEDOUT;
        return false;
      }
      // The next window starts where the last one ended, not now. If two windows have passed, the
      // second one counts 0 bytes and is judged on the next turn.
      windowBytes_ = 0;
      windowEnd_ += pace_.window;
      continue;
    }
    if (now - lastData_ >= kIdleLimit) {
      lastRet = -1;
      lastErrno = EAGAIN;
      return false;
    }
    // Sleeps no longer than the nearest limit allows: 9.95 s after the last byte, the wait is 50
    // ms. The checks above guarantee that both remainders are positive.
    Clock::duration wait = std::min<Clock::duration>(kWaitSlice, kIdleLimit - (now - lastData_));
    if (paced_) wait = std::min<Clock::duration>(wait, windowEnd_ - now);
    // Rounded up, because a remainder under 1 ms would become a zero time-out and make the loop
    // spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    pollfd pfd{sock, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
    if (ready > 0) return true;  // bytes, the end of the stream, or an error: read says
    if (ready < 0 && errno != EINTR) return true;
  }
}

int HttpStream::read(char* dst, int size) {
  // A stream that is read without a send has no start time yet. Without this, the idle check would
  // measure from the clock's epoch and could fail at once.
  if (!paced_ && lastData_ == Clock::time_point{}) lastData_ = Clock::now();
  int n;
  if (bio != nullptr) {
    if (!await_readable()) return -1;
    // BIO_read can fail without setting errno; clearing it keeps an older error out of the
    // messages.
    errno = 0;
    n = BIO_read(bio, dst, size);
  } else {
    // Bytes already there are taken without a wait, within the pace as well: a window
    // that has passed is judged at the next wait.
    do {
      n = static_cast<int>(recv(sock, dst, static_cast<size_t>(size), MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // await_readable has already set lastRet and lastErrno, so this return must not overwrite
      // them.
      if (!await_readable()) return -1;
      do {
        n = static_cast<int>(recv(sock, dst, static_cast<size_t>(size), 0));
      } while (n < 0 && errno == EINTR);
    }
  }
  lastRet = n;
  lastErrno = n < 0 ? errno : 0;
  if (n > 0) {
    // Only real bytes count towards the window and restart the idle time.
    windowBytes_ += n;
    lastData_ = Clock::now();
  }
  return n;
}

int HttpStream::send_all(const char* data, int size) {
  // Only the first send starts the clocks; a later one on the same stream does not extend the
  // window.
  if (!paced_) {
    paced_ = true;
    pace_ = http_pace();
    lastData_ = Clock::now();
    windowEnd_ = lastData_ + pace_.window;
    windowBytes_ = 0;
  }
  int sent = 0;
  while (sent < size) {
    int n;
    if (bio != nullptr) {
      n = BIO_write(bio, data + sent, size - sent);
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
      // end the process.
      n = static_cast<int>(send(sock, data + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL));
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) return -1;
    sent += n;
  }
  return size;
}

bool http_status_ok(const char* received) {
  if (!str_starts_with_ci(received, "HTTP/1.1 200 OK") &&
      !str_starts_with_ci(received, "HTTP/1.0 200 OK")) {
    return false;
  }
  // Both accepted texts are 15 characters long, so this is the character after "OK". The match
  // proves that the string reaches this far, at least to its terminator.
  char next = received[15];
  return next == '\0' || next == '\r' || next == '\n' || next == ' ' || next == '\t';
}

StatusEnd http_status_not_ok(const char* received, int held, const HttpHeader& header,
                             bool noRedirect, std::string* error) {
  // With noRedirect set or no Location given, a 301 or 302 falls through and becomes an ordinary
  // failure.
  if (!noRedirect && header.location[0] != '\0' &&
      (str_starts_with_ci(received, "HTTP/1.0 301") ||
       str_starts_with_ci(received, "HTTP/1.1 301") ||
       str_starts_with_ci(received, "HTTP/1.0 302") ||
       str_starts_with_ci(received, "HTTP/1.1 302"))) {
    return StatusEnd::kRedirect;
  }
  // Other codes quote the received bytes up to the first zero byte, and no more than 256 or the
  // number held.
  if (str_starts_with_ci(received, "HTTP/1.0 404") ||
      str_starts_with_ci(received, "HTTP/1.1 404")) {
    *error = "404 Not Found - 文件不存在";
  } else {
    *error =
        "返回错误的http状态码:\n" + std::string(received, strnlen(received, std::min(held, 256)));
  }
  return StatusEnd::kFailed;
}

std::string http_incomplete_text(int32_t fileSize, int32_t readTotal, int isChunked,
                                 int isChunkReceiveCompleted) {
  // Worded separately because -1 printed as unsigned would read 4294967295.
  if (fileSize == -1) {
    return str_printf(
        "(fileSize:未定义, readTotal:%d), (header.isChunked:%d, isChunkReceiveCompleted:%d)",
        readTotal, isChunked, isChunkReceiveCompleted);
  }
  return str_printf(
      "(fileSize:%u, readTotal:%d), (header.isChunked:%d, isChunkReceiveCompleted:%d)",
      static_cast<unsigned>(fileSize), readTotal, isChunked, isChunkReceiveCompleted);
}

std::string http_short_body_text(const char* what, int32_t fileSize, int32_t readTotal,
                                 const HttpStream& stream) {
  return str_printf("%s大小:%u, 实际接收到的文件大小:%d, ret:%d, errno:%d", what,
                    static_cast<unsigned>(fileSize), readTotal, stream.lastRet, stream.lastErrno);
}

int http_build_request(char* request, int capacity, const ParsedUrl& url, bool keepAlive,
                       bool hostWithoutPort, const char* cookie) {
  std::string host = hostWithoutPort ? str_printf("\r\nHost: %s", url.host)
                                     : str_printf("\r\nHost: %s:%d", url.host, url.port);
  // Keep-alive selects HTTP/1.1, otherwise the request is HTTP/1.0 with Connection: close. A null
  // cookie leaves out the whole header line.
  int n = std::snprintf(
      request, static_cast<size_t>(capacity),
      "GET %s%s\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/4.0 (compatible; "
      "MSIE 8.0; Windows NT 5.2; Trident/4.0; CIBA)%s%s%s%s\r\n\r\n",
      url.path, keepAlive ? " HTTP/1.1" : " HTTP/1.0", host.c_str(),
      keepAlive ? "\r\nConnection: keep-alive" : "\r\nConnection: close",
      cookie != nullptr ? "\r\nCookie: " : "", cookie != nullptr ? cookie : "");
  // snprintf returns the length the full text needs. With a capacity of 4096, 4095 characters fit
  // and 4096 would lose the last one to the terminator.
  if (n < 0 || n >= capacity) {
    std::memset(request, 0, static_cast<size_t>(capacity));
    return -1;
  }
  return n;
}

HeadEnd http_read_head(HttpStream& stream, char* buffer, int* held, int* headLength) {
  for (;;) {
    // The room is never zero here, because a full buffer returns below; the caller must start with
    // *held under HTTP_BUFFER_SIZE.
    int ret = stream.read(buffer + *held, HTTP_BUFFER_SIZE - *held);
    if (ret <= 0) return HeadEnd::kClosed;
    // The end may straddle the previous read: search from three bytes before it.
    int from = std::max(0, *held - 3);
    *held += ret;
    // Uses the extra byte behind the buffer, so that the status checks can treat the head as a
    // string.
    buffer[*held] = '\0';
    const void* end = memmem(buffer + from, static_cast<size_t>(*held - from), "\r\n\r\n", 4);
    if (end != nullptr) {
      *headLength = static_cast<int>(static_cast<const char*>(end) - buffer);
      return HeadEnd::kFound;
    }
    // Tested after the search, so a head that ends exactly with the last byte of the buffer is
    // still found.
    if (*held == HTTP_BUFFER_SIZE) return HeadEnd::kTooLarge;
  }
}

// At the top of the loop, p is where the next size line is expected and held is the end of the
// valid bytes. Each path either moves p past a chunk or shifts the unread rest to the front and
// reads more.
ChunkedEnd http_read_chunked(HttpStream& stream, char* buffer, int held, int position,
                             const ChunkedRules& rules,
                             const std::function<bool(const char*, size_t)>& sink,
                             ChunkedProgress* progress, std::string* error) {
  int p = position;
  int heldAfterRead = held;  // valid bytes the buffer held after the previous read
  buffer[held] = '\0';

  auto give = [&](const char* data, int64_t n) -> bool {
    // Empty pieces never reach the sink, so a body without data never calls it.
    if (n <= 0) return true;
    progress->received += n;
    return sink(data, static_cast<size_t>(n));
  };
  // Reads after the kept bytes; false (with the message) when the stream ended.
  auto refill = [&](int kept) -> bool {
    // No room means that a size line fills the whole buffer without an end; this fails without a
    // read.
    int room = HTTP_BUFFER_SIZE - kept;
    int ret = room > 0 ? stream.read(buffer + kept, room) : 0;
    if (ret <= 0) {
      *error = str_printf("下载图片失败3: 图片大小:%u, 实际接收到的文件大小:%d, ret:%d, errno:%d",
                          static_cast<unsigned>(rules.fileSize), heldAfterRead, ret,
                          room > 0 ? stream.lastErrno : 0);
      return false;
    }
    held = kept + ret;
    heldAfterRead = held;
    buffer[held] = '\0';
    // The line end that closes the previous chunk's data.
    p = (held >= 2 && buffer[0] == '\r' && buffer[1] == '\n') ? 2 : 0;
    return true;
  };

  for (;;) {
    const void* found = memmem(buffer + p, static_cast<size_t>(held - p), "\r\n", 2);
    if (found == nullptr) {
      int kept = held - p;
      // Makes room for the rest of a cut size line. With p 8180 and held 8190, ten bytes move to
      // the front and 8182 can be read.
      std::memmove(buffer, buffer + p, static_cast<size_t>(kept));
      if (!refill(kept)) return ChunkedEnd::kFailed;
      continue;
    }
    int lineEnd = static_cast<int>(static_cast<const char*>(found) - buffer);
    // Ends the size line as a string for the conversion, then the carriage return is put back.
    // "1f4" gives 500.
    buffer[lineEnd] = '\0';
    int32_t size = hex_to_int(buffer + p);
    buffer[lineEnd] = '\r';
    int dataStart = lineEnd + 2;
    if (size < 0) {
      *error = str_printf("不正常: 这里就有问题了, chunksize:%d", size);
      return ChunkedEnd::kFailed;
    }
    if (size == 0) {
      // Trailer: wait until the last two bytes held are the final line end.
      int syCount = held - dataStart;
      std::memmove(buffer, buffer + dataStart, static_cast<size_t>(syCount));
      // After "0", its line end and the closing line end, syCount is 2 and no read is needed.
      // Trailer fields collect in the buffer until it ends with a line end or is full.
      while (!(syCount > 1 && buffer[syCount - 2] == '\r' && buffer[syCount - 1] == '\n')) {
        int bufferSize = HTTP_BUFFER_SIZE - syCount;
        if (bufferSize == 0) {
          *error = rules.fullBufferText;
          return ChunkedEnd::kFailed;
        }
        int ret = stream.read(buffer + syCount, bufferSize);
        if (ret <= 0) {
          *error =
              str_printf("读取chunk最后的结束符时出错: syCount:%d, bufferSize:%d, ret:%d, errno:%d",
                         syCount, bufferSize, ret, stream.lastErrno);
          return ChunkedEnd::kFailed;
        }
        syCount += ret;
      }
      progress->isChunkReceiveCompleted = 1;
      return ChunkedEnd::kComplete;
    }
    // Checked before any data of the chunk is passed on, and in 64 bits so the sum cannot
    // overflow. With 10485000 recorded and a limit of 10485760, a chunk of 1000 is refused.
    if (rules.maxBody >= 0 && progress->recordedTotal + size > rules.maxBody) {
      *error = str_printf("chunked 数据大于10M: 已接收:%lld, chunksize:%d",
                          static_cast<long long>(progress->recordedTotal), size);
      return ChunkedEnd::kFailed;
    }
    progress->recordedTotal += size;
    int available = held - dataStart;
    if (size > available) {
      if (!give(buffer + dataStart, available)) return ChunkedEnd::kSinkFailed;
      int64_t remaining = static_cast<int64_t>(size) - available;
      while (remaining > 0) {
        // Never reads past the chunk, so the buffer holds nothing but its data. With size 20000
        // and 3000 available, full reads ask for 8192, 8192 and 616 bytes.
        int want = static_cast<int>(std::min<int64_t>(HTTP_BUFFER_SIZE, remaining));
        int ret = stream.read(buffer, want);
        // No message is set here; the caller recognises the cut by received being below
        // recordedTotal.
        if (ret <= 0) return ChunkedEnd::kEndedInsideChunk;
        heldAfterRead = ret;
        if (!give(buffer, ret)) return ChunkedEnd::kSinkFailed;
        remaining -= ret;
      }
      if (!refill(0)) return ChunkedEnd::kFailed;
      continue;
    }
    if (!give(buffer + dataStart, size)) return ChunkedEnd::kSinkFailed;
    int after = dataStart + size;
    int follow = held - after;
    if (follow >= 2) {
      // p may now equal held, as with dataStart 5, size 500 and held 507. The next search then
      // covers no bytes and leads to a refill.
      p = after + 2;  // the line end after the data, skipped unseen
      continue;
    }
    // At most one byte is left, the first half of the line end. It moves to the front so that
    // refill sees both halves together and skips them.
    std::memmove(buffer, buffer + after, static_cast<size_t>(follow));
    if (!refill(follow)) return ChunkedEnd::kFailed;
  }
}

}  // namespace zuzi
