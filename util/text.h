// Character set conversion (glibc iconv) and byte-string helpers.
// A blank is a space, tab, LF or CR byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuzi {

// Converts the whole input, dropping what the target cannot hold ("//IGNORE").
// Zero-fills the output capacity first; stores the bytes produced in *outLength
// (also on error). Returns -1 when the converter cannot be opened (output untouched)
// or when the input had something unconvertible, else the count of non-reversible
// conversions.
long iconv_convert(const char* from, const char* to, const char* input, size_t inputLength,
                   char* output, size_t capacity, size_t* outLength);

// Allocating forms: the whole input converted, unconvertible characters dropped.
std::string gbk_to_utf8(std::string_view gbk);
std::string utf8_to_gbk(std::string_view utf8);
std::string gbk_to_ucs2le(std::string_view gbk);
// True when the GBK, UTF-8 and UCS-2LE converters can be opened.
bool converters_available();

char* str_sep(char** cursor, const char* delimiters);
// New heap string (free it), or nullptr when nothing was replaced or the arguments are bad.
char* str_replace_all(const char* text, const char* pattern, const char* replacement);
int str_starts_with(const char* text, const char* prefix);
int str_starts_with_ci(const char* text, const char* prefix);
int str_ends_with(const char* text, const char* suffix);
int str_ends_with_ci(const char* text, const char* suffix);
char* str_trim_right(char* text);
char* str_trim(char* text);
const char* str_skip_blanks(const char* text);
bool has_high_byte(std::string_view text);

}  // namespace zuzi
