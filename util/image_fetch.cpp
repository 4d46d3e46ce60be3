/*
 * Downloads a picture over HTTP and keeps the file only when the body is complete and its first
 * two bytes match a known signature. The public image_fetch prepares and parses the address, lets
 * fetch_once make one attempt, and reads the returned Attempt to decide between following a
 * redirect, retrying and reporting. Both follow-ups are recursive calls with changed flags: a
 * redirect is followed with noRedirect set, and a retry runs with keep-alive off. In fetch_once
 * the socket, cancel scope and output file are locals, so an early return cleans them up by their
 * destructors.
 */
#include "util/image_fetch.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/fetch_cancel.h"
#include "util/files.h"
#include "util/http_get.h"
#include "util/http_reader.h"
#include "util/log.h"
#include "util/replacing_file.h"
#include "util/socket_pool.h"
#include "util/tcp_connect.h"
#include "util/text.h"
#include "util/url.h"

namespace zuzi {
namespace {

const char* const kCreateFailed = kImageCreateFailedText;
const char* const kWriteFailed = kImageWriteFailedText;
const char kNotAnImage[] = "下载的图片格式不受支持";
const char kCancelled[] = "图片下载已取消";

// Releases the replaced address on every way out of image_fetch, the recursive returns included.
// Freeing null does nothing, so an address without "&amp;" needs no case of its own.
struct HeapText {
  char* text = nullptr;
  ~HeapText() { std::free(text); }
};

// The output file: written beside the path and put in place only when kept, so that
// a picture at the path is always whole; removed again unless kept. A path that is a
// temporary of the caller's own is written directly.
class OutputFile {
 public:
  // direct is fixed for the object's life and picks the one member in use: plain_ when true, file_
  // when false.
  explicit OutputFile(bool direct) : direct_(direct) {}
  bool create(const char* path) {
    if (!direct_) return file_.open(path);
    plain_.reset(std::fopen(path, "wb"));
    return plain_ != nullptr;
  }
  bool write_all(const char* data, size_t size) {
    if (!direct_) return file_.write_all(data, size);
    return std::fwrite(data, 1, size, plain_.get()) == size;
  }
  // Puts the file in place; false when that reported a write error.
  bool keep() {
    if (!direct_) return file_.commit();
    // Buffered bytes may fail to be written only now, so both the flush and the close count.
    // fclose comes first in the return so that it runs even after a failed flush, and release()
    // keeps plain_ from closing the file again.
    const bool flushed = std::fflush(plain_.get()) == 0;
    return std::fclose(plain_.release()) == 0 && flushed;
  }

 private:
  bool direct_;
  // Whole at the path if the program ends; on the disk with the package's CSV.
  ReplacingFile file_{Durability::kProgramEnd};
  FilePtr plain_;
};

// The first two body bytes decide whether the data is a picture.
struct Signature {
  unsigned char bytes[2] = {0, 0};
  int count = 0;
  // count lasts across calls, so a signature split over two reads is still seen: one byte 0xFF and
  // then a block starting with 0xD8 gives the pair FF D8.
  void see(const char* data, size_t size) {
    for (size_t i = 0; i < size && count < 2; ++i)
      bytes[count++] = static_cast<unsigned char>(data[i]);
  }
  bool is_image() const {
    // With fewer than two bytes, part of the array is still the initial zeros and must not be
    // compared.
    if (count < 2) return false;
    unsigned b0 = bytes[0], b1 = bytes[1];
    return (b0 == 0xFF && b1 == 0xD8) || (b0 == 0x89 && b1 == 0x50) || (b0 == 0x47 && b1 == 0x49) ||
           (b0 == 0x42 && b1 == 0x4D);
  }
};

struct Attempt {
  int result = IMAGE_FETCH_FAILED;
  std::string error;
  // Cleared only when the request does not fit its buffer. For other failures the result code
  // decides whether a retry follows.
  bool retryable = true;
  std::string redirect;   // set when a redirect is to be followed
  bool diskFull = false;  // a file failure because the disk is full
};

Attempt fail(int result, std::string text) {
  Attempt a;
  a.result = result;
  a.error = std::move(text);
  return a;
}

// A file that could not be made or written; a full disk is told apart.
Attempt file_fail(int result, const char* text) {
  // errno is read before fail() builds its string, since an allocation may change it. For the same
  // reason, call this directly after the failed file operation.
  const bool full = errno == ENOSPC || errno == EDQUOT;
  Attempt a = fail(result, text);
  a.diskFull = full;
  return a;
}

// One attempt at an accepted address.
Attempt fetch_once(const ParsedUrl& url, const char* path, bool keepAlive, bool noRedirect,
                   FetchCancel* cancel, bool direct) {
  char request[IMAGE_REQUEST_SIZE];
  int requestLength =
      http_build_request(request, sizeof request, url, keepAlive, url.port == 80, nullptr);
  if (requestLength < 0) {
    Attempt a =
        fail(IMAGE_FETCH_FAILED, str_printf("图片地址太长: 请求超过 %d 字节", IMAGE_REQUEST_SIZE));
    a.retryable = false;
    return a;
  }

  char connectError[CONNECT_ERROR_SIZE] = {};
  // Without keep-alive the pool is bypassed, so the retry gets a fresh connection and not another
  // idle one.
  ScopedSocket sock(
      keepAlive ? socket_pool_take(url.host, url.port, connectError, sizeof connectError, cancel)
                : tcp_connect(url.host, url.port, connectError, sizeof connectError, cancel));
  if (!sock) return fail(IMAGE_FETCH_FAILED, connectError);
  // Declared after sock so that it is destroyed first: the scope ends before the descriptor is
  // closed and its number can be reused.
  FetchCancelScope cancelScope(cancel, sock.get());
  if (!cancelScope.entered()) return fail(IMAGE_FETCH_FAILED, kCancelled);
  HttpStream stream;
  stream.sock = sock.get();
  if (stream.send_all(request, requestLength) == -1) {
    return fail(IMAGE_FETCH_FAILED, "下载图片失败: send() failed");
  }

  // Made only after the request went out, so a failed connect or send touches no file.
  OutputFile file(direct);
  if (!file.create(path)) return file_fail(IMAGE_FETCH_CREATE_FAILED, kCreateFailed);

  char buf[HTTP_BUFFER_SIZE + 1];
  buf[0] = '\0';
  int held = 0;
  int headLength = 0;
  HttpHeader header;
  std::memset(&header, 0, sizeof header);
  // -1 means that no length was stated, which is different from a stated length of 0.
  int32_t fileSize = -1;
  int32_t readTotal = 0;
  int isChunkReceiveCompleted = 0;
  Signature signature;
  bool endedInsideChunk = false;

  HeadEnd headEnd = http_read_head(stream, buf, &held, &headLength);
  if (headEnd == HeadEnd::kTooLarge) {
    return fail(IMAGE_FETCH_FAILED, "读取 HTTP_BUFFER_SIZE 字节, 还没有读取完整个 HTTP Head.");
  }
  // Without a complete head, fileSize stays -1 and readTotal 0. A keep-alive attempt then fails as
  // incomplete; one without keep-alive passes the length check but has no signature bytes and ends
  // as not an image.
  if (headEnd == HeadEnd::kFound) {
    {
      // The parser gets a writable copy, so buf stays intact for the status check and for the body
      // bytes that follow the head.
      std::string scratch(buf, static_cast<size_t>(headLength));
      http_header_parse(scratch.data(), &header);
    }
    if (!http_status_ok(buf)) {
      std::string error;
      if (http_status_not_ok(buf, held, header, noRedirect, &error) == StatusEnd::kFailed) {
        return fail(IMAGE_FETCH_FAILED, error);
      }
      // The connection is closed: its redirect body is unread.
      Attempt a;
      // result keeps its default of failed, so image_fetch has to look at redirect first. The six
      // characters of "_.webp" are cut off in either letter case: "a.jpg_.webp" becomes "a.jpg".
      a.redirect = header.location;
      if (str_ends_with_ci(a.redirect.c_str(), "_.webp")) a.redirect.resize(a.redirect.size() - 6);
      return a;
    }
    // The body is written as received, with no decoding, so an encoded one would not be a picture
    // on the disk.
    if (header.contentEncoding[0] != '\0') {
      return fail(IMAGE_FETCH_FAILED,
                  str_printf("header.contentEncoding:%s", header.contentEncoding));
    }
    // On a connection that stays open, nothing would mark the end of such a body, and the read
    // loop would wait for more data.
    if (header.contentLength == -1 && !header.isChunked && keepAlive &&
        strcasecmp(header.connection, "close") != 0) {
      return fail(IMAGE_FETCH_FAILED, "Connection: keep-alive, Content-Length = -1");
    }
    if (header.contentLength != -1) {
      fileSize = header.contentLength;
      // Compared as unsigned so that a negative length is refused too: -2 turns into 4294967294.
      // Only -1 was taken out before.
      if (static_cast<uint32_t>(fileSize) > static_cast<uint32_t>(HTTP_MAX_BODY)) {
        return fail(IMAGE_FETCH_UNUSABLE,
                    str_printf("fileSize=0, header.contentLength: %u, 大于10M",
                               static_cast<unsigned>(fileSize)));
      }
    }
    // headLength leaves out the four bytes of the blank line that ends the head. With headLength
    // 200 and 1000 bytes held, the body starts at 204 and 796 bytes of it are already here.
    const int bodyStart = headLength + 4;
    if (!header.isChunked) {
      readTotal = held - bodyStart;
      if (fileSize != -1 && readTotal > fileSize) {
        return fail(IMAGE_FETCH_UNUSABLE,
                    str_printf("readTotal > fileSize, 当前下载的文件数据大小:%d, fileSize:%u",
                               readTotal, static_cast<unsigned>(fileSize)));
      }
      signature.see(buf + bodyStart, static_cast<size_t>(readTotal));
      if (!file.write_all(buf + bodyStart, static_cast<size_t>(readTotal))) {
        return file_fail(IMAGE_FETCH_WRITE_FAILED, kWriteFailed);
      }
      // With a stated length the loop stops at the last byte and does not wait for the server to
      // close. Without one, only the end of the stream, a read error or the size limit ends it.
      while (fileSize == -1 || readTotal != fileSize) {
        int ret = stream.read(buf, HTTP_BUFFER_SIZE);
        if (ret <= 0) break;
        readTotal += ret;
        // Tested after each read, because a body without a stated length has passed no size check
        // yet.
        if (readTotal > HTTP_MAX_BODY) {
          return fail(IMAGE_FETCH_UNUSABLE,
                      str_printf("header.contentLength: %d, readTotal:%d > 10M",
                                 header.contentLength, readTotal));
        }
        // Bytes past the stated length are not written; the size check below fails.
        if (fileSize != -1 && readTotal > fileSize) continue;
        signature.see(buf, static_cast<size_t>(ret));
        if (!file.write_all(buf, static_cast<size_t>(ret))) {
          return file_fail(IMAGE_FETCH_WRITE_FAILED, kWriteFailed);
        }
      }
    } else {
      ChunkedRules rules;
      rules.fileSize = fileSize;
      rules.maxBody = HTTP_MAX_BODY;
      rules.fullBufferText = "读取完 HTTP_BUFFER_SIZE 长度, 也没有找到 chund 最后一个结束符";
      ChunkedProgress progress;
      std::string error;
      // The signature is fed from the same bytes that go to the file, as in the branch above, so
      // the picture check works alike for both kinds of body.
      auto write = [&](const char* data, size_t n) -> bool {
        signature.see(data, n);
        return file.write_all(data, n);
      };
      ChunkedEnd end =
          http_read_chunked(stream, buf, held, bodyStart, rules, write, &progress, &error);
      if (end == ChunkedEnd::kFailed) return fail(IMAGE_FETCH_FAILED, error);
      if (end == ChunkedEnd::kSinkFailed) return file_fail(IMAGE_FETCH_WRITE_FAILED, kWriteFailed);
      endedInsideChunk = end == ChunkedEnd::kEndedInsideChunk;
      isChunkReceiveCompleted = progress.isChunkReceiveCompleted;
      readTotal = static_cast<int32_t>(progress.received);
    }
  }

  if (keepAlive) {
    // The end of the stream proves nothing here: a body with neither length nor chunks has
    // fileSize -1, never equals readTotal, and fails even when read to its end. The retry without
    // keep-alive can accept it.
    bool complete = fileSize == readTotal || (header.isChunked && isChunkReceiveCompleted);
    if (!complete) {
      return fail(IMAGE_FETCH_FAILED, http_incomplete_text(fileSize, readTotal, header.isChunked,
                                                           isChunkReceiveCompleted));
    }
  } else {
    // A chunked body that stopped inside a chunk is cut short, even without a length.
    bool complete = (fileSize == readTotal || fileSize == -1) && !endedInsideChunk;
    if (!complete) {
      return fail(IMAGE_FETCH_UNUSABLE, http_short_body_text("图片", fileSize, readTotal, stream));
    }
  }
  // Tested before keep(), so that data of another kind never replaces an earlier picture at the
  // path.
  if (!signature.is_image()) return fail(IMAGE_FETCH_UNUSABLE, kNotAnImage);
  if (!file.keep()) {
    return file_fail(IMAGE_FETCH_WRITE_FAILED, kWriteFailed);
  }
  // A socket that a cancel shut down is closed, never pooled.
  if (cancelScope.leave() && keepAlive && strcasecmp(header.connection, "close") != 0) {
    // release() hands the descriptor to the pool, so sock no longer closes it. Earlier returns let
    // sock close it, because unread body bytes would be taken for the start of the next response.
    socket_pool_give(url.host, url.port, sock.release());
  }
  Attempt done;
  done.result = IMAGE_FETCH_OK;
  return done;
}

// A missing or empty buffer is allowed; a text that is too long is cut and still terminated.
void copy_error(char* error, size_t errorSize, const std::string& text) {
  if (error != nullptr && errorSize > 0) std::snprintf(error, errorSize, "%s", text.c_str());
}

}  // namespace

int image_fetch(const char* address, const char* path, char* error, size_t errorSize,
                int useKeepAlive, int noRedirect) {
  return image_fetch(address, path, error, errorSize, useKeepAlive, noRedirect, ImageFetchHooks{});
}

int image_fetch(const char* address, const char* path, char* error, size_t errorSize,
                int useKeepAlive, int noRedirect, const ImageFetchHooks& hooks) {
  if (address == nullptr || path == nullptr) {
    copy_error(error, errorSize, "无法parse下载图片地址");
    return IMAGE_FETCH_FAILED;
  }
  HeapText replaced;
  if (std::strstr(address, "&amp;") != nullptr) {
    replaced.text = str_replace_all(address, "&amp;", "&");
  }
  const char* working = replaced.text != nullptr ? replaced.text : address;

  UrlOwner owner;
  if (!url_parse(working, &owner.url)) {
    copy_error(error, errorSize, "无法parse下载图片地址");
    return IMAGE_FETCH_FAILED;
  }
  // Pictures are always fetched over plain HTTP.
  if (owner.url.port == 443) owner.url.port = 80;

  // Asked before the attempt so that a cancelled fetch opens neither socket nor file.
  const bool cancelled =
      (hooks.cancel != nullptr && hooks.cancel->cancelled()) || fetch_interrupted();
  Attempt attempt = cancelled ? fail(IMAGE_FETCH_FAILED, kCancelled)
                              : fetch_once(owner.url, path, useKeepAlive != 0, noRedirect != 0,
                                           hooks.cancel, hooks.pathIsTemporary);
  if (!attempt.redirect.empty()) {
    // Keep-alive is switched on here whatever the caller passed, so the new address gets a retry
    // of its own.
    return image_fetch(attempt.redirect.c_str(), path, error, errorSize, 1, 1, hooks);
  }
  if (attempt.result == IMAGE_FETCH_OK) return IMAGE_FETCH_OK;
  // Written before a possible retry. If the retry succeeds, the first message stays in the buffer,
  // so callers must go by the result and not by the text.
  copy_error(error, errorSize, attempt.error);
  if (hooks.diskFull != nullptr) *hooks.diskFull = attempt.diskFull;
  // A cancel during the attempt looks like a failed transfer, so it is asked again here to prevent
  // a retry. It also turns a file error into the plain failed result.
  if ((hooks.cancel != nullptr && hooks.cancel->cancelled()) || fetch_interrupted()) {
    return IMAGE_FETCH_FAILED;
  }
  // File errors are left out, since a new connection would not cure them.
  if (useKeepAlive && attempt.retryable &&
      (attempt.result == IMAGE_FETCH_UNUSABLE || attempt.result == IMAGE_FETCH_FAILED)) {
    std::string line =
        str_printf("下载失败：%s(useKeepAlive:%d)，返回的错误信息：\r\n%s\r\n重试一次...", address,
                   useKeepAlive, attempt.error.c_str());
    if (hooks.retryLines != nullptr) {
      hooks.retryLines->push_back(std::move(line));
    } else {
      log_line(line);
    }
    // Passes the original address, so "&amp;" is replaced again. With keep-alive 0 the condition
    // above is false next time, which ends the recursion.
    return image_fetch(address, path, error, errorSize, 0, noRedirect, hooks);
  }
  return attempt.result;
}

}  // namespace zuzi
