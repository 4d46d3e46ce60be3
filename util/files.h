// Small file helpers over paths in the platform encoding (UTF-8).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace zuzi {

// 1 when the path can be opened for reading as a regular file; a directory counts as absent.
int file_exists(const char* path);
int is_directory(const char* path);
// Size in bytes, or -1 when the file cannot be opened.
int32_t file_size(const char* path);
// The part after the last '/', or the whole path when it holds none.
const char* path_file_name(const char* path);

// One owner for a stdio stream: closed when the owner goes, the result unseen.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Closes the stream now; false when closing failed (buffered bytes did not reach the
// file). The owner is empty afterwards either way.
bool file_close(FilePtr& file);

}  // namespace zuzi
