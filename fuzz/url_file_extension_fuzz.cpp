#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t maxLength = data[0] % 16;
  zuzi::fuzz::Text text(data + 1, size - 1);
  // The caller's buffer: zero-filled, one byte longer than the maximum, on the heap.
  char* dest = static_cast<char*>(std::calloc(maxLength + 1, 1));
  char* got = zuzi::url_file_extension(text.get(), dest, maxLength);
  if (got != nullptr && got != dest) std::abort();
  if (std::strlen(dest) > maxLength) std::abort();
  if (got == nullptr && dest[0] != '\0') std::abort();
  // What was copied is a piece of the address after its last '/'.
  if (got != nullptr && dest[0] != '\0') {
    const char* slash = std::strrchr(text.get(), '/');
    if (slash == nullptr || std::strstr(slash, dest) == nullptr) std::abort();
  }
  std::free(dest);
  return 0;
}
