/*
 * Text helpers: charset conversion through iconv, splitting, replacing, matching and trimming of C
 * strings, and number formatting and parsing that keep to the C locale's decimal point. The
 * conversions size a buffer for the longest possible result and share iconv_convert, which carries
 * on past bad input. The C string helpers accept null text, and some change the caller's buffer in
 * place or return malloc memory. The std::string helpers return their own copies, while str_split
 * returns views into its input.
 */
#include "util/text.h"

#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zuzi {
namespace {

// Owner of one iconv converter.
class Converter {
 public:
  // iconv_open takes the target charset first, the reverse of this constructor's order.
  Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1, not as null.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only 'A'-'Z' fold: std::tolower would also fold bytes >= 0x80 under a single-byte locale.
unsigned char fold_ascii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The capacity must cover the longest possible result, since output beyond it is lost. The status
// of iconv_convert is ignored on purpose of the result: bad input still yields the characters that
// could be converted.
std::string convert_all(const char* from, const char* to, std::string_view input, size_t capacity) {
  if (input.empty()) return std::string();
  std::string out(capacity, '\0');
  size_t produced = 0;
  iconv_convert(from, to, input.data(), input.size(), out.data(), out.size(), &produced);
  out.resize(produced);
  return out;
}

}  // namespace

// Returns the count of irreversible conversions, or -1 if the converter could not be opened or a
// call of iconv failed. After a failed call the output and outLength still hold what was
// converted; when the converter cannot be opened neither is written, so callers set outLength's
// variable beforehand.
long iconv_convert(const char* from, const char* to, const char* input, size_t inputLength,
                   char* output, size_t capacity, size_t* outLength) {
  std::string target(to);
  target += "//IGNORE";
  Converter converter(from, target.c_str());
  if (!converter.ok()) return -1;
  if (capacity > 0) std::memset(output, 0, capacity);

  char* in = const_cast<char*>(input);
  size_t inLeft = inputLength;
  char* out = output;
  size_t outLeft = capacity;
  bool failed = false;
  bool outputFull = false;
  long irreversible = 0;
  // glibc's iconv with //IGNORE gives up early (-1, EILSEQ, input left over) some time after
  // it has skipped a character; calling again picks up where it stopped, so loop until the
  // input is used up, the output is full, or the input ends in an incomplete character.
  while (inLeft > 0) {
    char* before = in;
    size_t r = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
    if (r != static_cast<size_t>(-1)) {
      irreversible += static_cast<long>(r);
      continue;
    }
    // Remembered for the return value even when a later round uses up the rest of the input.
    failed = true;
    if (errno == E2BIG) outputFull = true;
    // Each further round starts after iconv has moved forward or one byte has been dropped, so the
    // loop ends.
    if (errno != EILSEQ) break;  // output full, or the input ends inside a character
    if (in == before && inLeft > 0) {
      // Stuck on a sequence the converter would not skip itself: drop one byte.
      ++in;
      --inLeft;
    }
  }
  if (!outputFull) {
    // Flush any shift state; the charsets used here have none, so this writes nothing.
    iconv(converter.get(), nullptr, nullptr, &out, &outLeft);
  }
  if (outLength != nullptr) *outLength = capacity - outLeft;
  return failed ? -1 : irreversible;
}

std::string gbk_to_utf8(std::string_view gbk) {
  // A GBK character of two bytes becomes at most three bytes of UTF-8.
  return convert_all("GBK", "UTF-8", gbk, gbk.size() * 2 + 1);
}

// GBK needs no more bytes than UTF-8: ASCII takes one in both, and a two-byte GBK character takes
// at least two in UTF-8.
std::string utf8_to_gbk(std::string_view utf8) {
  return convert_all("UTF-8", "GBK", utf8, utf8.size() + 1);
}

// The worst case is ASCII, where one byte becomes two: "abc" gives 6 bytes in a buffer of 8. The
// result holds zero bytes inside, so use its size, not strlen.
std::string gbk_to_ucs2le(std::string_view gbk) {
  return convert_all("GBK", "UCS-2LE", gbk, gbk.size() * 2 + 2);
}

// Tries the same three charset pairs that the conversion functions above open.
bool converters_available() {
  Converter a("GBK", "UTF-8//IGNORE");
  Converter b("UTF-8", "GBK//IGNORE");
  Converter c("GBK", "UCS-2LE//IGNORE");
  return a.ok() && b.ok() && c.ok();
}

// Cuts the next field out of the caller's buffer by writing a terminator over the delimiter. With
// "a,,b" and "," successive calls give "a", "", "b" and then null; the cursor turns null with the
// last field.
char* str_sep(char** cursor, const char* delimiters) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* field = *cursor;
  char* end = field + std::strcspn(field, delimiters);
  if (*end != '\0') {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return field;
}

// The pieces point into text, which must outlive them. Splitting "a,,b," at ',' gives "a", "",
// "b", "" with kKeep, and otherwise "a", "b". Empty text gives one empty piece with kKeep.
std::vector<std::string_view> str_split(std::string_view text, char delimiter, EmptyPieces empty) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (empty == EmptyPieces::kKeep || !piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// Works in two passes: the first records where the pattern occurs, the second fills a result
// allocated once at its exact size. Null means no occurrence, a null or empty text or pattern, a
// null replacement, or no memory; a non-null result is the caller's to free.
char* str_replace_all(const char* text, const char* pattern, const char* replacement) {
  if (text == nullptr || *text == '\0' || pattern == nullptr || *pattern == '\0' ||
      replacement == nullptr) {
    return nullptr;
  }
  const size_t textLength = std::strlen(text);
  const size_t patternLength = std::strlen(pattern);
  const size_t replacementLength = std::strlen(replacement);

  // Offsets of every occurrence, left to right without overlap.
  size_t stackOffsets[256];
  size_t* offsets = stackOffsets;
  size_t capacity = 256;
  size_t found = 0;
  const char* end = text + textLength;
  const char* cursor = text;
  while (static_cast<size_t>(end - cursor) >= patternLength) {
    const char* hit = static_cast<const char*>(
        memmem(cursor, static_cast<size_t>(end - cursor), pattern, patternLength));
    if (hit == nullptr) break;
    // The first 256 offsets need no allocation. After that the array doubles on the heap, and only
    // a heap array may be freed.
    if (found == capacity) {
      size_t* bigger = static_cast<size_t*>(std::malloc(sizeof(size_t) * capacity * 2));
      if (bigger == nullptr) {
        if (offsets != stackOffsets) std::free(offsets);
        return nullptr;
      }
      std::memcpy(bigger, offsets, sizeof(size_t) * found);
      if (offsets != stackOffsets) std::free(offsets);
      offsets = bigger;
      capacity *= 2;
    }
    offsets[found++] = static_cast<size_t>(hit - text);
    cursor = hit + patternLength;
  }
  if (found == 0) return nullptr;

  // Replacing "-" by "--" in "a-b-c" gives 5 - 2 + 4 = 7. The occurrences do not overlap, so the
  // subtraction cannot go below zero.
  size_t resultLength = textLength - found * patternLength + found * replacementLength;
  char* result = static_cast<char*>(std::malloc(resultLength + 1));
  if (result != nullptr) {
    char* out = result;
    size_t from = 0;
    for (size_t i = 0; i < found; ++i) {
      // Copies the unchanged text between the previous occurrence and this one; it may be empty.
      std::memcpy(out, text + from, offsets[i] - from);
      out += offsets[i] - from;
      std::memcpy(out, replacement, replacementLength);
      out += replacementLength;
      from = offsets[i] + patternLength;
    }
    std::memcpy(out, text + from, textLength - from);
    out += textLength - from;
    *out = '\0';
  }
  if (offsets != stackOffsets) std::free(offsets);
  return result;
}

std::string str_replaced(const std::string& text, const char* pattern, const char* replacement) {
  char* replaced = str_replace_all(text.c_str(), pattern, replacement);
  // Null covers both nothing to replace and a failed allocation; either way the text comes back
  // unchanged.
  if (replaced == nullptr) return text;
  std::string out(replaced);
  std::free(replaced);
  return out;
}

int str_starts_with(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  // An empty prefix matches only an empty text, here and in the other prefix and suffix tests.
  if (*prefix == '\0') return *text == '\0' ? 1 : 0;
  for (; *prefix != '\0'; ++prefix, ++text) {
    // A text shorter than the prefix stops here too, as its terminator differs from the prefix
    // byte.
    if (*text != *prefix) return 0;
  }
  return 1;
}

int str_starts_with_ci(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  if (*prefix == '\0') return *text == '\0' ? 1 : 0;
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text == '\0') return 0;
    if (fold_ascii(static_cast<unsigned char>(*text)) !=
        fold_ascii(static_cast<unsigned char>(*prefix))) {
      return 0;
    }
  }
  return 1;
}

namespace {

int ends_with(const char* text, const char* suffix, bool ignoreCase) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t textLength = std::strlen(text);
  size_t suffixLength = std::strlen(suffix);
  if (suffixLength == 0) return textLength == 0 ? 1 : 0;
  if (textLength < suffixLength) return 0;
  const char* tail = text + textLength - suffixLength;
  // The decrement sits in the condition, so i runs from suffixLength - 1 down to 0 without the
  // unsigned value wrapping inside the loop.
  for (size_t i = suffixLength; i-- > 0;) {
    unsigned char a = static_cast<unsigned char>(tail[i]);
    unsigned char b = static_cast<unsigned char>(suffix[i]);
    if (ignoreCase) {
      a = fold_ascii(a);
      b = fold_ascii(b);
    }
    if (a != b) return 0;
  }
  return 1;
}

}  // namespace

int str_ends_with(const char* text, const char* suffix) { return ends_with(text, suffix, false); }

int str_ends_with_ci(const char* text, const char* suffix) { return ends_with(text, suffix, true); }

char* str_trim_right(char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  while (n > 0 && is_blank(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

// Cuts the end in place and returns a pointer past the leading blanks. That pointer may lie inside
// the buffer, so an allocated buffer must be freed through the original pointer.
char* str_trim(char* text) {
  if (text == nullptr) return nullptr;
  str_trim_right(text);
  while (is_blank(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The terminator is not a blank, so the scan stops at the end of the text.
const char* str_skip_blanks(const char* text) {
  if (text == nullptr) return nullptr;
  while (is_blank(static_cast<unsigned char>(*text))) ++text;
  return text;
}

bool has_high_byte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string str_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
  // writing call.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminator; the extra byte makes room for it and is cut off
    // afterwards.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

namespace {

// to_chars ignores the locale, so the decimal point is a dot everywhere.
std::string chars_of(double value, std::chars_format form, int precision) {
  // Room for the largest double written in full ("%.0f" of 1.8e308 has 309 digits).
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, form, precision);
  // A result that does not fit gives an empty string: 1e308 with 300 decimals would need 610
  // characters.
  if (ec != std::errc()) return std::string();
  return std::string(buffer, end);
}

}  // namespace

std::string format_fixed(double value, int decimals) {
  return chars_of(value, std::chars_format::fixed, decimals);
}

// Works like %g: with precision 6, 1234567 becomes "1.23457e+06" and 0.5 stays "0.5".
std::string format_general(double value, int precision) {
  return chars_of(value, std::chars_format::general, precision);
}

double parse_double(const char* text) {
  // Created once, on the first call, and kept for the life of the process. Under a locale with a
  // decimal comma, plain strtod would read "1.5" as 1.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (text == nullptr) return 0;
  // Trailing text is ignored, so "2.5px" gives 2.5, and text without a leading number gives 0.
  return cLocale != static_cast<locale_t>(0) ? strtod_l(text, nullptr, cLocale)
                                             : std::strtod(text, nullptr);
}

bool escape_controls(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  auto is_control = [](unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
  };
  // Most text holds none: it is handed back untouched.
  bool any = false;
  for (size_t i = 0; i < text.size() && !any; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    any = is_control(c) ||
          (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F);
  }
  if (!any) return false;
  // Text is still read after this, so it must not be a view of out.
  out->clear();
  out->reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_control(c)) {
      out->append("\\x").push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Steps onto the second byte of the pair, so that the loop does not copy it again.
      const unsigned char code = static_cast<unsigned char>(text[++i]);
      out->append("\\u00").push_back(kHex[code >> 4]);
      out->push_back(kHex[code & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  return true;
}

}  // namespace zuzi
