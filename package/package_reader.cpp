#include "package/package_reader.h"

#include <cstdint>

namespace zuzi {
namespace {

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
bool opens_path(char c) {
  return c == '"' || c == '\'' || c == '>' || c == '<' || c == '\t' || c == '\n' || c == '\r';
}

constexpr size_t kHexDigits = 32;
constexpr size_t kMaxExtension = 5;

}  // namespace

std::string ucs2le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  const size_t units = bytes.size() / 2;
  auto unit_at = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit_at(i);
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
  auto continuation = [&](size_t at) {
    return at < n && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
  };
  while (i < n) {
    const auto b = static_cast<unsigned char>(utf8[i]);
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
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    if (c >= 0x10000) {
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
  while (i < n) {
    CsvRecord record;
    record.number = ++number;
    record.begin = i;
    bool lineEnded = false;
    while (!lineEnded) {
      CsvField field;
      field.begin = i;
      if (i < n && text[i] == '"') {
        field.quoted = true;
        ++i;
        bool closed = false;
        while (i < n) {
          if (text[i] == '"') {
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
      size_t fieldTextEnd = field.end;
      if (field.quoted && i < n && text[i] == '\r') ++i;  // CR LF after a quoted field
      record.fields.push_back(field);
      if (i >= n) {
        record.end = fieldTextEnd;
        lineEnded = true;
      } else if (text[i] == '\t') {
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

std::vector<DescPicturePath> find_desc_picture_paths(std::string_view text) {
  std::vector<DescPicturePath> paths;
  size_t searchFrom = 0;
  size_t lastEnd = 0;
  for (;;) {
    const size_t at = text.find("desc", searchFrom);
    if (at == std::string_view::npos) break;
    searchFrom = at + 1;
    // SEP desc SEP, then 32 hexadecimal digits, '.' and an extension.
    if (at < 2 || !is_separator(text[at - 1]) || at + 5 > text.size() ||
        !is_separator(text[at + 4])) {
      continue;
    }
    size_t p = at + 5;
    const size_t fileBegin = p;
    while (p < text.size() && p - fileBegin < kHexDigits && is_hex(text[p])) ++p;
    if (p - fileBegin != kHexDigits || p >= text.size() || text[p] != '.') continue;
    ++p;
    const size_t extensionBegin = p;
    while (p < text.size() && is_alnum(text[p]) && p - extensionBegin <= kMaxExtension) ++p;
    if (p == extensionBegin || p - extensionBegin > kMaxExtension) continue;
    const size_t end = p;
    // NAME: back to the separator before it.
    const size_t nameEnd = at - 1;
    size_t nameBegin = nameEnd;
    while (nameBegin > lastEnd && !is_separator(text[nameBegin - 1]) &&
           !opens_path(text[nameBegin - 1])) {
      --nameBegin;
    }
    if (nameBegin == nameEnd) continue;
    // The opening quote, '>' or '<' (or the text's start, or the previous path's end).
    size_t opener = nameBegin;
    while (opener > lastEnd && !opens_path(text[opener - 1])) --opener;
    // The path starts at the first separator or drive letter after the opener.
    size_t begin = nameBegin;
    bool webAddress = false;
    for (size_t k = opener; k < nameBegin; ++k) {
      if (is_separator(text[k])) {
        webAddress = k > 0 && text[k - 1] == ':';
        begin = k;
        break;
      }
      if (is_letter(text[k]) && k + 2 < text.size() && text[k + 1] == ':' &&
          is_separator(text[k + 2]) && (k == 0 || !is_alnum(text[k - 1]))) {
        begin = k;
        break;
      }
    }
    lastEnd = end;
    searchFrom = end;
    if (webAddress) continue;
    DescPicturePath path;
    path.begin = begin;
    path.end = end;
    path.nameBegin = nameBegin;
    path.name = text.substr(nameBegin, nameEnd - nameBegin);
    path.file = text.substr(fileBegin, end - fileBegin);
    path.separator = text[at - 1];
    paths.push_back(path);
  }
  return paths;
}

PathForm desc_path_form(std::string_view path) {
  if (path.size() >= 2 && path[0] == '/' && path[1] != '/') return PathForm::kLocal;
  if (path.size() == 1 && path[0] == '/') return PathForm::kLocal;
  if (path.size() >= 3 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':' && path[2] == '\\') {
    return PathForm::kWine;
  }
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    return PathForm::kWindows;
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return PathForm::kWindows;
  return PathForm::kRelative;
}

}  // namespace zuzi
