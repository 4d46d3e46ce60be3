// Picture download straight into a file over plain HTTP, with keep-alive and one retry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zuzi {

// Room for the picture request text, terminator included.
constexpr int IMAGE_REQUEST_SIZE = 1024;
// Size of the error buffer callers pass; every message fits.
constexpr size_t IMAGE_ERROR_SIZE = 1024;

// The messages of a file that could not be made (-3) or written (-2).
inline constexpr char kImageCreateFailedText[] = "图片下载失败：无法创建新文件。";
inline constexpr char kImageWriteFailedText[] = "写入文件时出错，请检查硬盘可用空间是否已不足。";

enum ImageFetchResult : int {
  IMAGE_FETCH_OK = 1,              // the picture is in the file
  IMAGE_FETCH_UNUSABLE = 0,        // too large, not an image, or the wrong size
  IMAGE_FETCH_FAILED = -1,         // address not accepted, or the transfer failed
  IMAGE_FETCH_WRITE_FAILED = -2,   // writing the file failed (not retried)
  IMAGE_FETCH_CREATE_FAILED = -3,  // creating the file failed (not retried)
};

// Downloads address ("&amp;" read as "&"; https fetched from port 80) into path.
// The picture is written beside path and renamed over it once whole (ReplacingFile),
// so a file at path is the earlier picture or the new one, never a cut one; it is not
// waited on to reach the disk (sync_file_system_of does that for a whole package).
// On every result but 1, error (errorSize bytes) holds the message and no file made by
// this call is left behind. A failure with keep-alive is logged and retried once
// without it.
int image_fetch(const char* address, const char* path, char* error, size_t errorSize,
                int useKeepAlive, int noRedirect);

class FetchCancel;

// For a fetch that runs beside the thread that writes the log.
struct ImageFetchHooks {
  // When set, the line written before a retry is appended here instead of logged, so
  // that the caller writes it in its place.
  std::vector<std::string>* retryLines = nullptr;
  // When set, a cancel shuts the fetch's socket down; a cancelled fetch fails at once
  // (result -1, no retry, no file left).
  FetchCancel* cancel = nullptr;
  // When set, tells whether a file that could not be made or written (-2, -3) failed
  // because the disk is full.
  bool* diskFull = nullptr;
  // The path is a temporary file of the caller's own, which it puts in place or
  // removes: written directly, and left for the caller to remove after a failure.
  bool pathIsTemporary = false;
};

int image_fetch(const char* address, const char* path, char* error, size_t errorSize,
                int useKeepAlive, int noRedirect, const ImageFetchHooks& hooks);

}  // namespace zuzi
