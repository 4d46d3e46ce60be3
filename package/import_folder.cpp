/*
 * Turns the import folder setting into one of three kinds, local, Wine or a Windows folder, and
 * rewrites a local picture path the way that kind needs it. parse_import_folder brings a Windows
 * folder into one normal form, import_folder_text writes that form back as text that parses to the
 * same folder, and import_picture_path chooses the rewriting by kind. The functions share no state
 * and work on text alone, so a folder that does not exist passes too.
 */
#include "package/import_folder.h"

#include <algorithm>

namespace zuzi {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The parts of a path between separators, empty ones left out, joined with '\'.
std::string join_parts(std::string_view rest) {
  std::string out;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    size_t end = i;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    // At the end of the text, or after trailing separators, end equals i and nothing is added:
    // "\a//b/" gives "a\b".
    if (end > i) {
      if (!out.empty()) out += '\\';
      out.append(rest.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

}  // namespace

// *out is assigned only on success; a refused value leaves it alone and fills reason when the
// caller passed one.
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
  // The separator after the colon is required: "D:" and "D:x" would depend on the drive's current
  // folder and are refused.
  if (value.size() >= 3 && is_ascii_letter(value[0]) && value[1] == ':' && is_separator(value[2])) {
    folder.kind = ImportFolderKind::kWindows;
    std::string rest = join_parts(value.substr(2));
    // The drive is kept apart from the joined parts, so "D:/" becomes "D:" and "D:/a//b/" becomes
    // "D:\a\b". import_folder_text knows a drive root by this length of two.
    folder.windowsFolder = std::string(value.substr(0, 2));
    if (!rest.empty()) folder.windowsFolder += "\\" + rest;
    *out = folder;
    return true;
  }
  // The third character must not be a separator, which guarantees join_parts at least one part to
  // return.
  if (value.size() >= 3 && is_separator(value[0]) && is_separator(value[1]) &&
      !is_separator(value[2])) {
    folder.kind = ImportFolderKind::kWindows;
    folder.windowsFolder = "\\\\" + join_parts(value.substr(2));
    *out = folder;
    return true;
  }
  if (reason != nullptr) {
    *reason =
        "应为导入数据包的 Windows 电脑上的文件夹（如 D:\\淘宝数据包 或 \\\\server\\share）、"
        "wine 或留空（本机路径），不能是 \"" +
        std::string(value) + "\"";
  }
  return false;
}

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
  return std::string();
}

// Wine maps Z: to the root directory by default, so localPath must be absolute: "/home/a.jpg"
// gives "Z:\home\a.jpg".
std::string wine_path(std::string_view localPath) {
  std::string path(localPath);
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

std::string windows_picture_path(std::string_view windowsFolder, std::string_view name,
                                 std::string_view file) {
  std::string path(windowsFolder);
  // A folder from parse_import_folder has no trailing '\', but one passed as "D:\" must not get a
  // second.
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
      // Without the test for 0, fileSlash - 1 would wrap round to npos and rfind would search the
      // whole path again. The next step guards descSlash for the same reason.
      const size_t descSlash = fileSlash == std::string_view::npos || fileSlash == 0
                                   ? std::string_view::npos
                                   : localPath.rfind('/', fileSlash - 1);
      const size_t nameSlash = descSlash == std::string_view::npos || descSlash == 0
                                   ? std::string_view::npos
                                   : localPath.rfind('/', descSlash - 1);
      // Three slashes are needed: the relative "shirt/desc/1.jpg" has two and comes back
      // unchanged.
      if (nameSlash == std::string_view::npos) return std::string(localPath);
      // With the folder "D:\pack", "/data/shirt/desc/1.jpg" becomes "D:\pack\shirt\desc\1.jpg".
      // The middle part is not compared with "desc"; it is simply written as that.
      return windows_picture_path(folder.windowsFolder,
                                  localPath.substr(nameSlash + 1, descSlash - nameSlash - 1),
                                  localPath.substr(fileSlash + 1));
    }
  }
  return std::string(localPath);
}

}  // namespace zuzi
