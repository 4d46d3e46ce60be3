/*
 * Decodes package bytes to UTF-8, cuts the text into records and fields by offset, and finds local
 * picture paths inside field values. The usual path is ucs2le_to_utf8, split_csv_records, then
 * csv_field_value on one field; csv_field_text and utf8_to_ucs2le lead back. Picture paths take
 * two passes that share picture_tails: learn_picture_prefixes collects prefixes where the markup
 * shows a path's exact start, and find_picture_paths then matches those prefixes anywhere. Fields
 * and paths hold offsets or views rather than copies, so the text they came from must stay alive
 * and unchanged while they are used.
 */
#include "package/package_reader.h"

#include <algorithm>
#include <cstdint>

namespace zuzi {
namespace {

// Surrogates are not refused: 0xD800 to 0xDFFF take the three-byte branch, which the lossless
// round trip relies on. For example, 0x4E2D becomes E4 B8 AD.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Writes the low byte first. The unit must fit 16 bits, so the caller splits larger characters
// into a pair beforehand.
void append_unit(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The same number as kPictureNameDigits in package_layout.h, which is not included here; if one
// changes alone, the two disagree on what a picture name is.
constexpr size_t kHexDigits = 32;
constexpr size_t kMaxExtension = 5;

}  // namespace

std::string ucs2le_to_utf8(std::string_view bytes) {
  std::string out;
  // An upper bound: a two-byte unit gives at most three bytes, and a four-byte pair gives four.
  out.reserve(bytes.size() * 3 / 2);
  const size_t units = bytes.size() / 2;
  auto unit_at = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit_at(i);
    // A high surrogate counts as half of a pair only with a low one right after it. D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Otherwise just the one unit is consumed, and
    // the next is judged afresh.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u);  // a lone surrogate keeps its three-byte form
  }
  return out;
}

std::string utf8_to_ucs2le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  size_t i = 0;
  const size_t n = utf8.size();
  // Checks the bound as well as the bits, so a character cut off by the end of the text is not
  // read past it.
  auto continuation = [&](size_t at) {
    return at < n && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
  };
  while (i < n) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The default for a byte that fits no branch: one U+FFFD for one byte, so decoding picks up
    // again at the very next byte. E4 followed by "A" gives U+FFFD and then "A".
    uint32_t c = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && continuation(i + 1)) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      length = 2;
    } else if ((b & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      length = 3;
    } else if ((b & 0xF8) == 0xF0 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12) |
          ((static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
      length = 4;
      // Here all four bytes are consumed for a single U+FFFD. The test also keeps the subtraction
      // below from wrapping and the pair within the surrogate ranges.
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    if (c >= 0x10000) {
      // What remains has 20 bits: the upper ten go into the high surrogate, the lower ten into the
      // low one.
      c -= 0x10000;
      append_unit(out, 0xD800 + (c >> 10));
      append_unit(out, 0xDC00 + (c & 0x3FF));
    } else {
      append_unit(out, c);
    }
    i += length;
  }
  return out;
}

std::vector<CsvRecord> split_csv_records(std::string_view text) {
  std::vector<CsvRecord> records;
  size_t i = 0;
  const size_t n = text.size();
  int number = 0;
  // A final line feed leaves i at n, so it adds no empty record; an empty line in between becomes
  // a record with one empty field.
  while (i < n) {
    CsvRecord record;
    record.number = ++number;
    record.begin = i;
    bool lineEnded = false;
    // One turn per field. After a tab that ends the text, i equals n and the turn still adds an
    // empty field: "a" and a tab make two fields. This is why the reads below test i < n first.
    while (!lineEnded) {
      CsvField field;
      field.begin = i;
      if (i < n && text[i] == '"') {
        field.quoted = true;
        ++i;
        bool closed = false;
        while (i < n) {
          if (text[i] == '"') {
            // A doubled quote is content, so both are skipped at once; taking them singly would
            // close the field at the first.
            if (i + 1 < n && text[i + 1] == '"') {
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          ++i;
        }
        // An unclosed quote has swallowed the rest of the text, later lines included, so this
        // record is the last.
        if (!closed) field.quoteBroken = true;
        // After the closing quote: a tab, the line's end or the text's end; anything
        // else breaks the quoting, and the field runs on to the next tab.
        if (closed && i < n && text[i] != '\t' && text[i] != '\n' &&
            !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
          field.quoteBroken = true;
          while (i < n && text[i] != '\t' && text[i] != '\n') ++i;
        }
      } else {
        while (i < n && text[i] != '\t' && text[i] != '\n') ++i;
      }
      field.end = i;
      if (field.end > field.begin && !field.quoted && text[field.end - 1] == '\r' && i < n &&
          text[i] == '\n') {
        --field.end;  // CR LF
      }
      // Taken before the CR of a CR LF is skipped, so record.end leaves out the CR as well as the
      // line feed.
      size_t fieldTextEnd = field.end;
      if (field.quoted && i < n && text[i] == '\r') ++i;  // CR LF after a quoted field
      record.fields.push_back(field);
      if (i >= n) {
        record.end = fieldTextEnd;
        lineEnded = true;
      } else if (text[i] == '\t') {
        // The record goes on: i now stands on the first character of the next field.
        ++i;
      } else {  // '\n'
        record.end = fieldTextEnd;
        ++i;
        lineEnded = true;
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::string csv_field_value(std::string_view text, const CsvField& field) {
  std::string_view raw = text.substr(field.begin, field.end - field.begin);
  // Broken quoting has no dependable closing quote, so such a field is returned raw, with its
  // quotes.
  if (!field.quoted || field.quoteBroken || raw.size() < 2 || raw.back() != '"') {
    return std::string(raw);
  }
  std::string value;
  value.reserve(raw.size());
  // The bounds leave out the outer quotes and keep raw[i + 1] readable. A field written "a""b"
  // yields a"b.
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    value += raw[i];
    if (raw[i] == '"' && raw[i + 1] == '"') ++i;  // a doubled quote is one
  }
  return value;
}

std::string csv_field_text(std::string_view value, bool quoted) {
  // An unquoted value holding one of these characters would be split or misread by
  // split_csv_records, so it is quoted whatever the caller asked.
  if (!quoted && value.find_first_of("\"\t\r\n") == std::string_view::npos) {
    return std::string(value);
  }
  std::string text;
  text.reserve(value.size() + 8);
  text += '"';
  for (char c : value) {
    text += c;
    if (c == '"') text += '"';
  }
  text += '"';
  return text;
}

namespace {

// A picture file after a prefix: where it begins and ends.
struct PictureTail {
  size_t begin = 0;  // "desc" or the first digit of a .tbi name
  size_t end = 0;
  size_t fileBegin = 0;
};

// Stops counting at kHexDigits, so a run of 33 digits also returns 32; the caller rejects it
// because no '.' follows.
size_t hex_run(std::string_view text, size_t at) {
  size_t p = at;
  while (p < text.size() && p - at < kHexDigits && is_hex(text[p])) ++p;
  return p - at;
}

// Every "desc SEP HEX.EXT" and "HEX.tbi" that follows a separator, in order.
std::vector<PictureTail> picture_tails(std::string_view text) {
  std::vector<PictureTail> tails;
  // Begins at 1 because a separator must come before a tail. The bound leaves room for the digits,
  // the dot and one extension character.
  for (size_t at = 1; at + kHexDigits + 2 <= text.size(); ++at) {
    if (!is_separator(text[at - 1])) continue;
    PictureTail tail;
    tail.begin = at;
    size_t p = at;
    // The separator after "desc" must be the one before it: "/desc/" and "\desc\" count, "/desc\"
    // does not.
    const bool inDesc =
        text.compare(at, 4, "desc") == 0 && at + 4 < text.size() && text[at + 4] == text[at - 1];
    if (inDesc) p = at + 5;
    tail.fileBegin = p;
    if (hex_run(text, p) != kHexDigits) continue;
    p += kHexDigits;
    if (p >= text.size() || text[p] != '.') continue;
    ++p;
    const size_t extensionBegin = p;
    while (p < text.size() && is_alnum(text[p]) && p - extensionBegin <= kMaxExtension) ++p;
    // The loop above may take a sixth character, which shows that the extension is too long:
    // ".jpeg" passes, ".abcdef" is rejected rather than cut to five.
    if (p == extensionBegin || p - extensionBegin > kMaxExtension) continue;
    if (!inDesc && text.substr(extensionBegin, p - extensionBegin) != "tbi") continue;
    tail.end = p;
    tails.push_back(tail);
    // The loop's own step then lands on the tail's end, so tails never overlap.
    at = p - 1;
  }
  return tails;
}

// Only text is lowered, so word has to be given in lower case.
bool starts_with_ci(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The last c in text[floor, before], or npos.
size_t last_of(std::string_view text, char c, size_t before, size_t floor) {
  // Counting one above the index lets the unsigned loop reach position 0 and stop without
  // wrapping.
  for (size_t i = before + 1; i > floor; --i) {
    if (text[i - 1] == c) return i - 1;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the path that ends at tail.end begins when it stands alone; npos otherwise.
// Nothing before floor (the end of the previous path) is looked at.
size_t standalone_begin(std::string_view text, const PictureTail& tail, size_t floor) {
  // The character after the path decides which markup could hold it, so a path at the very end of
  // the text teaches nothing.
  if (tail.end >= text.size()) return std::string_view::npos;
  const char after = text[tail.end];
  if (after == '"' || after == '\'') {
    // An attribute value (or a quoted url()): the same quote opens it, after '=' or '('.
    const size_t open = last_of(text, after, tail.begin, floor);
    if (open == std::string_view::npos) return open;
    size_t before = open;
    while (before > 0 && is_space(text[before - 1])) --before;
    if (before == 0 || (text[before - 1] != '=' && text[before - 1] != '(')) {
      return std::string_view::npos;
    }
    return open + 1;
  }
  if (after == ')') {
    // The path itself may hold parentheses, so the search goes on to earlier ones: in
    // "url(/data/shop (1)/desc/...)" the nearest '(' has no "url" before it, the next one has. The
    // limits on open keep open - 3 and open - 1 from wrapping.
    for (size_t open = last_of(text, '(', tail.begin, floor);
         open != std::string_view::npos && open >= 3 && open > floor;
         open = last_of(text, '(', open - 1, floor)) {
      if (starts_with_ci(text, open - 3, "url")) return open + 1;
    }
    return std::string_view::npos;
  }
  if (after == '<' && starts_with_ci(text, tail.end, "</img>")) {
    // The text of the element starts after the nearest '>', and the tag which that character
    // closes must be an <img>.
    const size_t close = last_of(text, '>', tail.begin, floor);
    if (close == std::string_view::npos) return close;
    const size_t open = last_of(text, '<', close, floor);
    if (open == std::string_view::npos || !starts_with_ci(text, open, "<img")) {
      return std::string_view::npos;
    }
    return close + 1;
  }
  if (is_space(after) || after == '>') {
    // An attribute value without quotes: from the '=' on, no space or quote in it.
    for (size_t i = tail.begin; i > floor; --i) {
      const char c = text[i - 1];
      if (c == '=') return i;
      if (is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>') break;
    }
  }
  return std::string_view::npos;
}

// An absolute path of some machine: "/x" (not "//"), "D:\" or "D:/", "\\server".
bool absolute_prefix(std::string_view prefix) {
  if (prefix.size() < 3) return false;
  if (prefix[0] == '/') return prefix[1] != '/';
  if (prefix[0] == '\\') return prefix[1] == '\\' && !is_separator(prefix[2]);
  return is_letter(prefix[0]) && prefix[1] == ':' && is_separator(prefix[2]);
}

// A character that, just before a prefix, makes it the end of some longer path.
bool continues_path(char c) {
  return is_alnum(c) || is_separator(c) || c == ':' || c == '.' || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

void learn_picture_prefixes(std::string_view text, std::vector<std::string>* prefixes) {
  size_t floor = 0;
  for (const PictureTail& tail : picture_tails(text)) {
    const size_t begin = standalone_begin(text, tail, floor);
    // Moved on even when this path taught nothing, so the next one cannot look for its opening
    // mark inside this one.
    floor = tail.end;
    if (begin == std::string_view::npos || begin >= tail.begin) continue;
    const std::string_view prefix = text.substr(begin, tail.begin - begin);
    // "... SEP NAME SEP": a name between two separators of the same kind.
    const char separator = prefix.back();
    const size_t before =
        prefix.size() >= 2 ? prefix.rfind(separator, prefix.size() - 2) : std::string_view::npos;
    // The last test refuses an empty name: "/a//" has size 4 and before = 2, and 4 > 3. For
    // "/data/shop/" it is 7 > 10, so the prefix is kept.
    if (!absolute_prefix(prefix) || before == std::string_view::npos ||
        before + 2 > prefix.size() - 1) {
      continue;
    }
    // Prefixes are only appended, so one vector can gather them from several texts while the
    // indexes in PicturePath::prefix stay valid.
    if (std::find(prefixes->begin(), prefixes->end(), prefix) == prefixes->end()) {
      prefixes->emplace_back(prefix);
    }
  }
}

std::vector<PicturePath> find_picture_paths(std::string_view text,
                                            const std::vector<std::string>& prefixes) {
  std::vector<PicturePath> paths;
  if (prefixes.empty()) return paths;
  size_t lastEnd = 0;
  for (const PictureTail& tail : picture_tails(text)) {
    // prefixes.size() means that no prefix has matched yet.
    size_t best = prefixes.size();
    for (size_t i = 0; i < prefixes.size(); ++i) {
      const std::string& prefix = prefixes[i];
      // The size test comes first because the subtraction would wrap for a prefix longer than the
      // text before the tail. The second test keeps a path from reaching back into the one before
      // it.
      if (prefix.size() > tail.begin || tail.begin - prefix.size() < lastEnd) continue;
      const size_t begin = tail.begin - prefix.size();
      if (text.compare(begin, prefix.size(), prefix) != 0) continue;
      if (begin > 0 && continues_path(text[begin - 1])) continue;
      // With "/b/" and "/a /b/" both learned, the text "/a /b/desc/..." matches both, since a
      // space does not continue a path; the longer one gives the true start.
      if (best == prefixes.size() || prefix.size() > prefixes[best].size()) best = i;
    }
    if (best == prefixes.size()) continue;
    PicturePath path;
    path.begin = tail.begin - prefixes[best].size();
    path.end = tail.end;
    path.prefix = best;
    path.relative = text.substr(tail.begin, tail.end - tail.begin);
    path.file = text.substr(tail.fileBegin, tail.end - tail.fileBegin);
    paths.push_back(path);
    lastEnd = tail.end;
  }
  return paths;
}

}  // namespace zuzi
