// Small file helpers over paths in the platform encoding (UTF-8).
#pragma once

#include <cstdint>

namespace zuzi {

// 1 when the path can be opened for reading as a regular file; a directory counts as absent.
int file_exists(const char* path);
int is_directory(const char* path);
// Size in bytes, or -1 when the file cannot be opened.
int32_t file_size(const char* path);
// The part after the last '/', or the whole path when it holds none.
const char* path_file_name(const char* path);

}  // namespace zuzi
