// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zuzi::fuzz {

// The input as a terminated text in a heap block of exactly its size, so that the
// address sanitizer sees any read past the terminator.
class Text {
 public:
  Text(const uint8_t* data, size_t size)
      : size_(size), bytes_(static_cast<char*>(std::malloc(size + 1))) {
    std::memcpy(bytes_, data, size);
    bytes_[size] = '\0';
  }
  ~Text() { std::free(bytes_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  char* get() { return bytes_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  char* bytes_;
};

}  // namespace zuzi::fuzz
