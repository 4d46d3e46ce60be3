// Character set conversion (glibc iconv) and byte-string helpers.
// A blank is a space, tab, LF or CR byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// Whether str_split hands back the empty pieces between neighbouring delimiters (and at
// either end).
enum class EmptyPieces { kKeep, kDrop };
// The pieces of text between the delimiter bytes, left to right. With kKeep, a text
// without the delimiter (also an empty one) is one piece.
std::vector<std::string_view> str_split(std::string_view text, char delimiter, EmptyPieces empty);
// New heap string (free it), or nullptr when nothing was replaced or the arguments are bad.
char* str_replace_all(const char* text, const char* pattern, const char* replacement);
// The same for a std::string: the replaced text, or the text as it is when
// str_replace_all gives nothing (empty text or pattern, no memory).
std::string str_replaced(const std::string& text, const char* pattern, const char* replacement);
int str_starts_with(const char* text, const char* prefix);
// The _ci forms ignore letter case for 'A'-'Z' only: other bytes (GBK among them)
// compare exactly, whatever the process locale.
int str_starts_with_ci(const char* text, const char* prefix);
int str_ends_with(const char* text, const char* suffix);
int str_ends_with_ci(const char* text, const char* suffix);
char* str_trim_right(char* text);
char* str_trim(char* text);
const char* str_skip_blanks(const char* text);
bool has_high_byte(std::string_view text);

// printf into a std::string. "%f" and "%g" follow the process locale (a ',' under a
// German one): numbers with a fraction go through format_fixed / format_general.
std::string str_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// value with a '.' and `decimals` digits after it ("%.*f" in the C locale), whatever
// the process locale.
std::string format_fixed(double value, int decimals);
// value as "%.*g" writes it in the C locale, whatever the process locale.
std::string format_general(double value, int precision);
// The number at the start of text as strtod reads it in the C locale ('.' as the
// decimal point), whatever the process locale; 0 when there is none.
double parse_double(const char* text);

// Text from outside made safe to show on a terminal or in the log: every control
// character but the line breaks and tabs (C0 controls and DEL as "\x1b", C1 controls
// of UTF-8 text as "\u009b") is written as an escape; a backslash stays as it is.
// True when anything was escaped.
bool escape_controls(std::string_view text, std::string* out);

}  // namespace zuzi
