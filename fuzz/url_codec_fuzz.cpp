/*
 * Checks that url_encode emits only the allowed characters and that url_decode restores the input,
 * then decodes the raw input in place to check its length.
 */
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuzi::fuzz::Text text(data, size);
  size_t encodedLength = 0;
  char* encoded = zuzi::url_encode(text.get(), size, &encodedLength);
  if (encoded == nullptr) std::abort();
  // Text that starts with a zero byte is expected to encode to an empty text, so no round trip is
  // tried.
  if (size == 0 || data[0] == 0) {
    if (encoded[0] != '\0') std::abort();
  } else {
    // A byte takes at most three characters, as in %2F.
    if (std::strlen(encoded) != encodedLength || encodedLength > size * 3) std::abort();
    for (size_t i = 0; i < encodedLength; ++i) {
      char c = encoded[i];
      bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   c == '-' || c == '.' || c == '_' || c == '+' || c == '%';
      if (!plain) std::abort();
    }
    // Decoding gives the input back.
    size_t decoded = zuzi::url_decode(encoded, encodedLength);
    if (decoded != size || std::memcmp(encoded, data, size) != 0) std::abort();
  }
  std::free(encoded);

  // Decoding any text in place stays within it and never grows it.
  zuzi::fuzz::Text raw(data, size);
  if (zuzi::url_decode(raw.get(), size) > size) std::abort();
  return 0;
}
