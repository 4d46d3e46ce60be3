/*
 * Runs the input as terminated text through hex_to_int and a plain reference, and aborts when the
 * two results differ.
 */
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "util/url.h"

namespace {

// The chunk-size reading written out plainly, to compare with.
int32_t reference(const char* s) {
  // The second character alone decides, so "1x2" loses two characters just as "0x2" does.
  if (s[0] != '\0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  while (*s == ' ' || *s == '\t') ++s;
  uint32_t v = 0;
  for (;; ++s) {
    char c = *s;
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Unsigned arithmetic wraps, keeping the last eight digits: "1FFFFFFFF" ends as 0xFFFFFFFF,
    // returned as -1.
    v = v * 16 + d;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuzi::fuzz::Text text(data, size);
  if (zuzi::hex_to_int(text.get()) != reference(text.get())) std::abort();
  return 0;
}
