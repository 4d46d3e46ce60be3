/*
 * Turns the text of an import folder setting into an ImportFolder and spells picture paths for the
 * place where the package will be imported. Parsing splits a Windows folder into its root and its
 * parts, checks them, then rebuilds the folder with single backslashes. The length check goes
 * through the same path builder that the descriptions use, so it measures the real text. The
 * functions keep no state between calls.
 */
#include "core/import_folder.h"

#include <algorithm>
#include <vector>

#include "util/text.h"

namespace zuzi {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The parts of a folder between separators, empty ones left out.
std::vector<std::string_view> folder_parts(std::string_view rest) {
  // The parts are views into rest and last only as long as the text behind it. A run of separators
  // counts as one: "\a//b\" gives "a" and "b".
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    size_t end = i;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (end > i) parts.push_back(rest.substr(i, end - i));
    i = end;
  }
  return parts;
}

// The first character of a folder name that Windows refuses, quoted; empty when none.
std::string refused_character(std::string_view part) {
  for (char c : part) {
    // Where char is signed, the bytes of a Chinese character are negative and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "（控制字符 " + std::to_string(u) + "）";
    // The drive's own colon is not seen here, because parsing cuts off the first two characters
    // before it splits the rest.
    if (std::string_view("\"*?<>|:").find(c) != std::string_view::npos) {
      return "“" + std::string(1, c) + "”";
    }
  }
  return std::string();
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, alone or before an extension.
bool is_reserved_name(std::string_view part) {
  // Without a dot, find gives npos and substr takes the whole part. "nul.tar.gz" becomes "nul",
  // and "COM1 .txt" becomes "COM1" once the space is dropped.
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  // rfind at position 0 is a prefix test. "COM0" fails the digit range and "COM10" the length, so
  // both are ordinary names.
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// How many UTF-16 code units a UTF-8 text takes.
size_t utf16_units(std::string_view utf8) {
  size_t units = 0;
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    // Continuation bytes add nothing, so a character is counted at its lead byte. A four-byte
    // character lies above U+FFFF and needs a surrogate pair, hence 2. "D淘" is 4 bytes but 2
    // units.
    if ((u & 0xC0) != 0x80) units += u >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

// On refusal *out keeps its old value. reason may be null, out may not.
bool parse_import_folder(std::string_view value, ImportFolder* out, std::string* reason) {
  ImportFolder folder;
  if (value.empty()) {
    *out = folder;
    return true;
  }
  if (value == "wine") {
    folder.kind = ImportFolderKind::kWine;
    *out = folder;
    return true;
  }
  std::string_view rest;
  // The separator after the colon is required: "D:" and "D:pics" depend on the drive's current
  // folder and end in the refusal below.
  if (value.size() >= 3 && is_ascii_letter(value[0]) && value[1] == ':' && is_separator(value[2])) {
    folder.windowsFolder = std::string(value.substr(0, 2));
    rest = value.substr(2);
  } else if (value.size() >= 3 && is_separator(value[0]) && is_separator(value[1]) &&
             !is_separator(value[2])) {
    // The setting may use either slash, but the root is stored as two backslashes. The later steps
    // recognise a network folder by this exact text.
    folder.windowsFolder = "\\\\";
    rest = value.substr(2);
  } else {
    if (reason != nullptr) {
      *reason =
          "应为导入数据包的 Windows 电脑上的文件夹（如 D:\\淘宝数据包 或 \\\\server\\share）、"
          "wine 或留空（本机路径），不能是 \"" +
          std::string(value) + "\"";
    }
    return false;
  }
  folder.kind = ImportFolderKind::kWindows;
  const std::string quoted = "\"" + std::string(value) + "\"";
  auto refuse = [&](const std::string& what) {
    if (reason != nullptr) *reason = quoted + " " + what;
    return false;
  };
  const std::vector<std::string_view> parts = folder_parts(rest);
  // "\\server" has one part and is refused; "D:\" has none and is accepted as a drive root.
  if (folder.windowsFolder == "\\\\" && parts.size() < 2) {
    return refuse("不是完整的网络文件夹：应写出服务器和共享名（如 \\\\server\\share）");
  }
  for (std::string_view part : parts) {
    if (std::string bad = refused_character(part); !bad.empty()) {
      return refuse("含有 Windows 文件夹名不能用的字符 " + bad +
                    "（不能用 \" * ? < > | 、盘符之后的 : 和控制字符）");
    }
    // folder_parts drops empty parts, so back() has a character to read. The test also refuses "."
    // and "..".
    if (part.back() == ' ' || part.back() == '.') {
      return refuse("中的文件夹名 \"" + std::string(part) + "\" 以空格或点结尾，Windows 不允许");
    }
    if (is_reserved_name(part)) {
      return refuse("中的文件夹名 \"" + std::string(part) + "\" 是 Windows 保留的设备名");
    }
  }
  if (!fits_gbk(value)) {
    return refuse("含有 GBK 编码无法表示的字符，宝贝描述中的图片将无法显示");
  }
  for (std::string_view part : parts) {
    // "D:" needs a backslash before its first part, while the network root already ends in one.
    // "D:/a//b" grows from "D:" to "D:\a" to "D:\a\b", and "//srv/pics" from "\\" to "\\srv" to
    // "\\srv\pics".
    if (folder.windowsFolder.size() > 2 || folder.windowsFolder.back() != '\\') {
      folder.windowsFolder += '\\';
    }
    folder.windowsFolder.append(part);
  }
  // The shortest package name leaves the most room; the job checks its own name.
  std::string tooLong;
  // "\a\desc\" and the 37-character file name take 45 units, which leaves at most 214 for the
  // folder.
  if (!import_folder_fits_name(folder, "a", &tooLong)) return refuse(tooLong);
  *out = folder;
  return true;
}

bool import_folder_fits_name(const ImportFolder& folder, std::string_view name,
                             std::string* reason) {
  if (folder.kind != ImportFolderKind::kWindows) return true;
  const std::string longest =
      windows_picture_path(folder.windowsFolder, name, std::string(32, '0') + ".jpeg");
  const size_t units = utf16_units(longest);
  if (units <= kWindowsPathLimit) return true;
  if (reason != nullptr) {
    *reason = "太长：其下的描述图片路径（" + longest + "）有 " + std::to_string(units) +
              " 个字符，Windows 最多 " + std::to_string(kWindowsPathLimit) + " 个";
  }
  return false;
}

// For a parsed folder, the text parses back to the same folder. "D:" alone would be refused, so a
// drive root must get its backslash again.
std::string import_folder_text(const ImportFolder& folder) {
  switch (folder.kind) {
    case ImportFolderKind::kLocal:
      return std::string();
    case ImportFolderKind::kWine:
      return "wine";
    case ImportFolderKind::kWindows:
      // A drive root is written "D:\\" ("D:" alone names the drive's current folder).
      return folder.windowsFolder.size() == 2 ? folder.windowsFolder + "\\" : folder.windowsFolder;
  }
  // Reached only when kind holds a value outside the enumeration.
  return std::string();
}

std::string wine_path(std::string_view localPath) {
  std::string path(localPath);
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

std::string windows_picture_path(std::string_view windowsFolder, std::string_view name,
                                 std::string_view file) {
  std::string path(windowsFolder);
  if (path.empty() || path.back() != '\\') path += '\\';
  path.append(name);
  path += "\\desc\\";
  path.append(file);
  return path;
}

std::string import_picture_path(const ImportFolder& folder, std::string_view localPath) {
  switch (folder.kind) {
    case ImportFolderKind::kLocal:
      return std::string(localPath);
    case ImportFolderKind::kWine:
      return wine_path(localPath);
    case ImportFolderKind::kWindows: {
      // localPath is .../NAME/desc/FILE: the last three parts.
      const size_t fileSlash = localPath.rfind('/');
      // The next search starts just before the slash found. At position 0 the subtraction would
      // wrap to npos and find the same slash again, so the search stops there.
      const size_t descSlash = fileSlash == std::string_view::npos || fileSlash == 0
                                   ? std::string_view::npos
                                   : localPath.rfind('/', fileSlash - 1);
      const size_t nameSlash = descSlash == std::string_view::npos || descSlash == 0
                                   ? std::string_view::npos
                                   : localPath.rfind('/', descSlash - 1);
      // With fewer than three slashes there is no package name to take, and the path is returned
      // unchanged.
      if (nameSlash == std::string_view::npos) return std::string(localPath);
      // In "/data/P1/desc/x.jpg" the slashes are at 5, 8 and 13, so the name is the 2 characters
      // from 6, "P1". The part between the last two slashes is not compared with "desc".
      return windows_picture_path(folder.windowsFolder,
                                  localPath.substr(nameSlash + 1, descSlash - nameSlash - 1),
                                  localPath.substr(fileSlash + 1));
    }
  }
  return std::string(localPath);
}

// A character that GBK cannot hold does not survive the way there and back, so the texts differ.
bool fits_gbk(std::string_view utf8) { return gbk_to_utf8(utf8_to_gbk(utf8)) == utf8; }

}  // namespace zuzi
