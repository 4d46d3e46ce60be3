// Reading a finished data package as the seller assistant reads it: UCS-2LE text,
// tab-separated fields, quoted fields that may hold tabs and line breaks, and the
// local picture paths inside the description texts. Nothing here touches files, so
// any bytes can be handed in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuzi {

// UCS-2LE bytes (without the byte order mark) as UTF-8. Lossless for any sequence of
// code units: a surrogate that is not half of a pair is kept as its own three-byte
// form, which utf8_to_ucs2le turns back into the same unit. An odd last byte is left
// out.
std::string ucs2le_to_utf8(std::string_view bytes);
// UTF-8 (as ucs2le_to_utf8 makes it) back to UCS-2LE; a character beyond the basic
// plane becomes a surrogate pair, a byte that starts no character U+FFFD.
std::string utf8_to_ucs2le(std::string_view utf8);

struct CsvField {
  size_t begin = 0;  // the field's text in the record's text, quotes included
  size_t end = 0;
  bool quoted = false;
  // A quoted field whose closing quote is followed by something other than a tab
  // or the line's end, or that reaches the end of the text still open.
  bool quoteBroken = false;
};

struct CsvRecord {
  int number = 0;  // 1 for the first line of the file (line breaks inside quotes do not count)
  size_t begin = 0;
  size_t end = 0;  // without the line feed
  std::vector<CsvField> fields;
};

// Splits a package text (UTF-8, no byte order mark) into records: a TAB between
// fields, a line feed (or CR LF) after each record. A field that starts with a quote
// runs to a quote that is not doubled; tabs and line breaks inside it are content.
// Linear in the length of the text.
std::vector<CsvRecord> split_csv_records(std::string_view text);

// A local picture path inside a description: ... NAME SEP "desc" SEP FILE, FILE being
// 32 hexadecimal digits, '.' and an extension. It runs back towards the quote, '>' or
// '<' that opens it and starts at the first separator or drive letter ("D:") there.
struct DescPicturePath {
  size_t begin = 0;  // the path within the searched text
  size_t end = 0;
  size_t nameBegin = 0;  // NAME within the searched text
  std::string_view name;
  std::string_view file;
  char separator = '/';  // the one before "desc"
};

// Every such path in text, in order. Web addresses (a scheme before the path) are not
// paths.
std::vector<DescPicturePath> find_desc_picture_paths(std::string_view text);

// The form a found path has: this machine's absolute path, Wine's "Z:\...", a Windows
// folder (another drive or a UNC name), or none of these (relative).
enum class PathForm { kLocal, kWine, kWindows, kRelative };
PathForm desc_path_form(std::string_view path);

// The column numbers of the package fields that this reader looks at.
constexpr int kCsvFieldCount = 60;
constexpr int kCsvDescriptionColumn = 20;
constexpr int kCsvPictureColumn = 28;
constexpr int kCsvWirelessColumn = 53;

}  // namespace zuzi
