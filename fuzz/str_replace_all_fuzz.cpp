/*
 * Compares str_replace_all with a plain reference on a pattern, replacement and text cut from the
 * input. A null result must coincide with nothing replaced, and a non-null one must equal the
 * reference's text.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/text.h"

namespace {

// Replace-all written plainly, to compare with.
bool reference(const std::string& text, const std::string& pattern, const std::string& replacement,
               std::string* out) {
  size_t at = 0, found = 0;
  out->clear();
  while (true) {
    // The search resumes after the hit, so replacements are not rescanned: "aaa" with pattern "aa"
    // has one hit and keeps the last "a".
    size_t hit = text.find(pattern, at);
    if (hit == std::string::npos) break;
    out->append(text, at, hit - at);
    out->append(replacement);
    at = hit + pattern.size();
    ++found;
  }
  out->append(text, at, std::string::npos);
  return found > 0;
}

}  // namespace

// Input: two length bytes, then the pattern, the replacement and the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t patternLength = data[0] % 16, replacementLength = data[1] % 32;
  data += 2;
  size -= 2;
  if (patternLength + replacementLength > size) return 0;
  zuzi::fuzz::Text pattern(data, patternLength);
  zuzi::fuzz::Text replacement(data + patternLength, replacementLength);
  zuzi::fuzz::Text text(data + patternLength + replacementLength,
                        size - patternLength - replacementLength);

  char* got = zuzi::str_replace_all(text.get(), pattern.get(), replacement.get());
  std::string t(text.get()), p(pattern.get()), r(replacement.get());
  std::string want;
  // An empty pattern must not reach reference: find would hit at the same place and the loop would
  // never end.
  bool replaced = !t.empty() && !p.empty() && reference(t, p, r, &want);
  if (replaced != (got != nullptr)) std::abort();
  if (got != nullptr && want != got) std::abort();
  std::free(got);
  return 0;
}
