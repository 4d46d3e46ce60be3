/*
 * Splits addresses, reads response heads and converts percent-encoded text for HTTP clients.
 * url_parse hands out heap copies that url_release frees, while url_encode returns a heap string
 * the caller frees. http_header_parse and url_decode work inside the caller's buffer and change
 * it. Numbers in ports and lengths go through one saturating reader, and the functions share no
 * state, so calls need no order beyond parse before release.
 */
#include "util/url.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace zuzi {
namespace {

// Reads a decimal number as atoi does (leading blanks, an optional sign, digits),
// saturating at the limits of a signed 32-bit value instead of overflowing.
int32_t decimal_prefix(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // The cap is 2147483648, one above INT32_MAX, so that "-2147483648" survives negation; a
    // positive value is lowered to 2147483647 afterwards. Capping at every digit also keeps the
    // 64-bit product from overflowing on long digit runs.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

char* copy_range(const char* begin, const char* end) {
  size_t n = static_cast<size_t>(end - begin);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, begin, n);
  copy[n] = '\0';
  return copy;
}

// Stores a header value in a fixed field: a value longer than the field is cut to
// fit (size - 1 bytes and the terminator); the rest of the field is zero-filled.
template <size_t N>
void store_field(char (&field)[N], const char* value) {
  // With a 16-byte field, at most 15 bytes are copied, and the memset always writes at least the
  // terminator.
  size_t n = std::strlen(value);
  if (n > N - 1) n = N - 1;
  std::memcpy(field, value, n);
  std::memset(field + n, 0, N - n);
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int url_parse(const char* address, ParsedUrl* out) {
  if (address == nullptr || out == nullptr) return 0;
  if (!str_starts_with_ci(address, "http") && !str_starts_with_ci(address, "//")) return 0;
  const char* firstSlash = std::strchr(address, '/');
  // The host starts two characters after the first slash; both must be inside the text.
  if (firstSlash == nullptr || firstSlash[1] == '\0') return 0;
  const char* hostStart = firstSlash + 2;
  const char* pathStart = std::strchr(hostStart, '/');
  if (pathStart == nullptr) return 0;

  const char* colon = static_cast<const char*>(
      std::memchr(hostStart, ':', static_cast<size_t>(pathStart - hostStart)));
  char* path = copy_range(pathStart, pathStart + std::strlen(pathStart));
  char* host = copy_range(hostStart, colon != nullptr ? colon : pathStart);
  if (path == nullptr || host == nullptr) {
    std::free(path);
    std::free(host);
    return 0;
  }
  // The result is written only on success. Pointers already in it are overwritten, not freed, so a
  // used ParsedUrl needs url_release first.
  out->host = host;
  out->path = path;
  if (colon != nullptr) {
    out->port = decimal_prefix(colon + 1);
  } else {
    out->port = std::strncmp(address, "https:", 6) == 0 ? 443 : 80;
  }
  return 1;
}

void url_release(ParsedUrl* url) {
  if (url == nullptr) return;
  std::free(url->host);
  std::free(url->path);
  url->host = nullptr;
  url->path = nullptr;
}

// Cuts the head into lines and compares each with the known names; the status line matches none
// and is passed over. Names need exactly one space after the colon to match, and a further space
// becomes part of a stored value. When a header repeats, the last one wins. Text fields without a
// header keep what the caller put there.
void http_header_parse(char* head, HttpHeader* header) {
  if (header == nullptr) return;
  bool haveLength = false;
  bool chunked = false;
  int32_t length = -1;
  char* cursor = head;
  while (cursor != nullptr && *cursor != '\0') {
    // Lines end at every run of CR and LF; empty lines vanish.
    cursor += std::strspn(cursor, "\r\n");
    if (*cursor == '\0') break;
    char* line = cursor;
    char* end = line + std::strcspn(line, "\r\n");
    // The cursor moves past the line end before that byte is overwritten; stopping on the new
    // terminator would end the loop after one line.
    cursor = *end != '\0' ? end + 1 : end;
    *end = '\0';

    if (str_starts_with_ci(line, "Content-Length: ")) {
      length = decimal_prefix(line + 16);
      haveLength = true;
    } else if (strcasecmp(line, "Transfer-Encoding: chunked") == 0) {
      chunked = true;
    } else if (str_starts_with_ci(line, "Location: ")) {
      store_field(header->location, line + 10);
    } else if (str_starts_with_ci(line, "Connection: ")) {
      store_field(header->connection, line + 12);
    } else if (str_starts_with_ci(line, "Content-Encoding: ")) {
      store_field(header->contentEncoding, line + 18);
    }
  }
  header->contentLength = haveLength ? length : -1;
  header->isChunked = chunked ? 1 : 0;
}

// Skips a "0x" prefix, then blanks, and reads up to the first non-hex byte: "0x1F;" gives 1 * 16 +
// 15 = 31. No digits give 0. Beyond eight digits the highest ones are shifted out, and "FFFFFFFF"
// comes back as -1.
int32_t hex_to_int(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (p[0] != '\0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t value = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) value = (value << 4) | static_cast<uint32_t>(d);
  return static_cast<int32_t>(value);
}

char* url_file_extension(const char* address, char* dest, size_t maxLength) {
  if (address == nullptr || dest == nullptr) return nullptr;
  const char* slash = std::strrchr(address, '/');
  if (slash == nullptr) return nullptr;
  // Searching from the last slash keeps dots in the host or folders out: "/v1.2/file" has no
  // extension.
  const char* dot = std::strrchr(slash, '.');
  if (dot == nullptr) return nullptr;
  const char* start = dot + 1;
  const char* end = std::strchr(start, '?');
  if (end == nullptr) end = std::strchr(start, '#');
  if (end == nullptr) {
    std::strncpy(dest, start, maxLength);
  } else {
    size_t n = static_cast<size_t>(end - start);
    std::memcpy(dest, start, n < maxLength ? n : maxLength);
  }
  return dest;
}

char* url_encode(const char* bytes, size_t count, size_t* outLength) {
  static const char kHex[] = "0123456789ABCDEF";
  if (bytes == nullptr) return nullptr;
  if (count == 0 || bytes[0] == '\0') {
    char* empty = static_cast<char*>(std::calloc(1, 1));
    if (empty != nullptr && outLength != nullptr) *outLength = 0;
    return empty;
  }
  // Each byte grows to three at most, plus the terminator. "a b/" becomes "a+b%2F" with length 6.
  char* result = static_cast<char*>(std::calloc(count * 3 + 1, 1));
  if (result == nullptr) return nullptr;
  char* out = result;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == ' ') {
      *out++ = '+';
    } else if (c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
               (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '%';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
  }
  *out = '\0';
  if (outLength != nullptr) *outLength = static_cast<size_t>(out - result);
  return result;
}

// Writing never overtakes reading, which is why decoding in place works: "a%20b" over 5 bytes
// becomes "a b" and returns 3. A '%' without two hex digits inside count is kept as it is.
size_t url_decode(char* text, size_t count) {
  if (text == nullptr) return 0;
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '+') {
      text[out++] = ' ';
    } else if (c == '%' && i + 2 < count &&
               hex_digit(static_cast<unsigned char>(text[i + 1])) >= 0 &&
               hex_digit(static_cast<unsigned char>(text[i + 2])) >= 0) {
      int high = hex_digit(static_cast<unsigned char>(text[i + 1]));
      int low = hex_digit(static_cast<unsigned char>(text[i + 2]));
      text[out++] = static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      text[out++] = static_cast<char>(c);
    }
  }
  // When nothing shrank, no terminator is written, since it would land one byte past count.
  if (out < count) text[out] = '\0';
  return out;
}

}  // namespace zuzi
