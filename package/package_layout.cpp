/*
 * Turns a given path into one absolute CSV path and derives from it the folder, the name and the
 * path text that descriptions hold. package_layout_for fills a PackageLayout, and
 * picture_path_prefix and package_place_refusal build on that layout for one import folder. The
 * other direction belongs to prefix_folder, prefix_name and picture_prefix_form, which take apart
 * a prefix found in a description. The system is asked directly in three places: getcwd for a
 * relative path, realpath for a ".." and stat for a Z: prefix.
 */
#include "package/package_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace zuzi {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The absolute path without "." parts and repeated slashes, so that one package has one
// folder whichever way it was named ("./shop.csv", "out//shop.csv"). A ".." is taken
// through the file system where the folder exists (a link's parent is not the folder
// that holds the link), else as written.
std::string normal_path(const std::string& absolute) {
  std::vector<std::string> parts;
  bool up = false;
  for (std::string_view part : str_split(absolute, '/', EmptyPieces::kDrop)) {
    if (part == ".") continue;
    // realpath resolves links as well, so it is kept for paths with a "..": without one, the
    // folder keeps the spelling it was given.
    up = up || part == "..";
    parts.emplace_back(part);
  }
  if (parts.empty()) return "/";
  std::string folder;
  // The last part stays out of the folder, so the CSV need not exist yet and is not followed if it
  // is a link.
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
  if (up) {
    if (char* real = ::realpath(folder.empty() ? "/" : folder.c_str(), nullptr)) {
      folder = real;
      std::free(real);
      // An empty folder stands for the root, because the return adds its own slash; "/" would give
      // "//shop.csv".
      if (folder == "/") folder.clear();
    } else {
      // With the folder missing, "/out/old/../shop.csv" becomes "/out/shop.csv"; a ".." above the
      // root is dropped.
      std::vector<std::string> kept;
      for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] != "..") {
          kept.push_back(parts[i]);
        } else if (!kept.empty()) {
          kept.pop_back();
        }
      }
      folder.clear();
      for (const std::string& part : kept) folder += "/" + part;
    }
  }
  return folder + "/" + parts.back();
}

}  // namespace

std::string PackageLayout::main_picture_path(std::string_view hexName) const {
  return package_folder() + "/" + std::string(hexName) + kMainPictureExtension;
}

std::string PackageLayout::desc_picture_path(std::string_view file) const {
  return desc_folder() + "/" + std::string(file);
}

bool package_layout_for(const std::string& path, PackageLayout* out) {
  if (path.empty()) return false;
  std::string absolute = path;
  if (absolute[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    absolute = std::string(cwd) + "/" + path;
  }
  absolute = normal_path(absolute);
  // "shop.v2" becomes "shop.v2.csv", while "shop.CSV" keeps its spelling.
  if (!str_ends_with_ci(absolute.c_str(), ".csv")) absolute += ".csv";
  const size_t slash = absolute.rfind('/');
  PackageLayout layout;
  // Empty for a CSV in the root: "/shop.csv" still gives the package folder "/shop".
  layout.folder = absolute.substr(0, slash);
  layout.name = absolute.substr(slash + 1);
  // The path "/" has become "/.csv" by now, which leaves an empty name; it is refused before *out
  // is written.
  if (size_t dot = layout.name.rfind('.'); dot != std::string::npos) layout.name.erase(dot);
  if (layout.name.empty()) return false;
  layout.csvPath = std::move(absolute);
  *out = std::move(layout);
  return true;
}

std::string picture_path_prefix(const PackageLayout& layout, const ImportFolder& importFolder) {
  const std::string local = layout.package_folder() + "/";
  switch (importFolder.kind) {
    case ImportFolderKind::kLocal:
      return local;
    case ImportFolderKind::kWine:
      return wine_path(local);
    case ImportFolderKind::kWindows: {
      std::string prefix = importFolder.windowsFolder;
      // "D:\in" and "D:\in\" both give "D:\in\shop\" for the package shop.
      if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
      return prefix + layout.name + "\\";
    }
  }
  return local;
}

std::string_view prefix_folder(std::string_view prefix) {
  if (prefix.size() < 2) return std::string_view();
  const char separator = prefix.back();
  // Starting at size - 2 passes over the closing separator. In "/data/shop/" the search stops at
  // index 5, so the folder is "/data/" and prefix_name gives "shop". Both results are views into
  // the caller's text.
  const size_t before = prefix.rfind(separator, prefix.size() - 2);
  return before == std::string_view::npos ? std::string_view() : prefix.substr(0, before + 1);
}

std::string_view prefix_name(std::string_view prefix) {
  const std::string_view folder = prefix_folder(prefix);
  if (folder.empty()) return std::string_view();
  return prefix.substr(folder.size(), prefix.size() - folder.size() - 1);
}

bool picture_prefix_form(std::string_view prefix, std::string_view name, PathForm* form) {
  // The form tests below read prefix[2], hence the minimum of three characters. *form is left
  // alone when the answer is false.
  if (prefix.size() < 3 || !is_separator(prefix.back()) || prefix_name(prefix).empty()) {
    return false;
  }
  if (prefix[0] == '/' && prefix[1] != '/') {
    *form = PathForm::kLocal;
    return true;
  }
  if (prefix[0] == '\\' && prefix[1] == '\\' && !is_separator(prefix[2])) {
    *form = PathForm::kWindows;
    return true;
  }
  if (!is_letter(prefix[0]) || prefix[1] != ':' || !is_separator(prefix[2])) return false;
  *form = PathForm::kWindows;
  if (prefix[0] != 'Z' && prefix[0] != 'z') return true;
  // Wine shows this machine's root as Z:. A path there is Wine's when it reads as a
  // path of this machine: its first folder is here, and it ends in this package.
  std::string rest(prefix.substr(2));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.size() < 2 || rest[1] == '/' || prefix_name(rest) != name) return true;
  // "Z:\data\shop\" gives rest "/data/shop/" and first "/data". Deeper folders are not looked up,
  // so the prefix of a package that has since moved away can still read as Wine's.
  const std::string first = rest.substr(0, rest.find('/', 1));
  struct stat st {};
  if (::stat(first.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) *form = PathForm::kWine;
  return true;
}

std::string package_place_refusal(const PackageLayout& layout, const ImportFolder& importFolder) {
  // One "f" stands for every picture file: their names are hexadecimal digits and a short
  // extension, so only the text before them can fall outside GBK.
  const std::string path = picture_path_prefix(layout, importFolder) + kPackageDescFolder +
                           (importFolder.kind == ImportFolderKind::kLocal ? "/" : "\\") + "f";
  if (!fits_gbk(path)) {
    return "数据包的保存路径含有GBK编码无法表示的字符，宝贝描述中的图片将无法显示。"
           "\n\n请换一个路径：" +
           layout.csvPath;
  }
  std::string reason;
  if (!import_folder_fits_name(importFolder, layout.name, &reason)) {
    return "导入文件夹（importFolder）" + import_folder_text(importFolder) + " " + reason +
           "\n\n请换一个更短的数据包名：" + layout.csvPath;
  }
  return std::string();
}

}  // namespace zuzi
