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

// The value of a field: a quoted field without its quotes and with its doubled quotes
// single; any other field as it stands.
std::string csv_field_value(std::string_view text, const CsvField& field);
// A value as the text of a field quoted as `quoted` says (quoted anyway when it holds
// a quote, a tab or a line break).
std::string csv_field_text(std::string_view value, bool quoted);

// Picture paths in description texts. Every picture path the package job writes ends
// "NAME SEP desc SEP FILE" (FILE: 32 hexadecimal digits, '.', an extension of up to
// five letters or digits) or "NAME SEP HEX.tbi"; what comes before "desc" (or the
// file), NAME and its separators included, is the path's prefix, shared by all the
// paths of one package in one form. Prefixes are learned where a path stands alone
// (a whole attribute value, the inside of url(...), the text of an <img> element)
// and then found, as whole text, wherever they occur: nothing is guessed from the
// characters around a path.
struct PicturePath {
  size_t begin = 0;  // the whole path within the searched text
  size_t end = 0;
  size_t prefix = 0;          // index into the prefixes searched for
  std::string_view relative;  // within the package folder: "desc/FILE" form with the
                              // path's own separator, or "HEX.tbi"
  std::string_view file;      // FILE or HEX.tbi
};

// Adds to *prefixes (in order of discovery, each once) the prefix of every absolute
// path (this machine's, a drive's or a UNC share's) standing alone in text. Web
// addresses and relative paths teach nothing.
void learn_picture_prefixes(std::string_view text, std::vector<std::string>* prefixes);

// Every occurrence in text of a prefix followed by a picture file, in order; where
// prefixes overlap, the longest wins. A prefix that ends a longer path (a letter,
// digit, separator, ':', '.', '_', '-' or non-ASCII character before it) is not one.
std::vector<PicturePath> find_picture_paths(std::string_view text,
                                            const std::vector<std::string>& prefixes);

// The column numbers of the package fields that the reader, the check and the item rules
// look at.
constexpr int kCsvFieldCount = 60;  // the columns this program writes
constexpr int kCsvTitleColumn = 0;
constexpr int kCsvPriceColumn = 7;
constexpr int kCsvNumColumn = 9;
constexpr int kCsvDescriptionColumn = 20;
constexpr int kCsvCatePropsColumn = 21;
constexpr int kCsvPictureColumn = 28;
constexpr int kCsvSkuPropsColumn = 30;
constexpr int kCsvPropAliasColumn = 34;
constexpr int kCsvWirelessColumn = 53;

}  // namespace zuzi
