#include "util/files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace zuzi {

int file_exists(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  // fopen opens a directory on Linux; only a regular file counts. Testing the type
  // first also keeps a FIFO from blocking the open.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 0;
  std::fclose(f);
  return 1;
}

int is_directory(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int32_t file_size(const char* path) {
  if (!file_exists(path)) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  long long size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = static_cast<long long>(ftello(f));
  std::fclose(f);
  if (size < 0) return -1;
  // Larger files are reported as the largest size the result can hold.
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

const char* path_file_name(const char* path) {
  if (path == nullptr) return nullptr;
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool file_close(FilePtr& file) {
  std::FILE* raw = file.release();
  return raw != nullptr && std::fclose(raw) == 0;
}

}  // namespace zuzi
