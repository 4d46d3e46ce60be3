// The shape of a data package, in one place: the CSV, the folder of the same name
// beside it, the desc folder inside that, the names of the picture files, and how a
// description names a picture in each form of path (this machine, a Windows folder,
// Wine). The package job, the reader, check and relocate all take it from here.
#pragma once

#include <string>
#include <string_view>

#include "core/import_folder.h"

namespace zuzi {

inline constexpr char kPackageDescFolder[] = "desc";
inline constexpr char kMainPictureExtension[] = ".tbi";
// A picture file name: this many hexadecimal digits, then its extension.
inline constexpr size_t kPictureNameDigits = 32;

struct PackageLayout {
  std::string csvPath;  // absolute
  std::string folder;   // the folder holding the CSV
  std::string name;     // the CSV's name without its extension: NAME

  std::string package_folder() const { return folder + "/" + name; }
  std::string desc_folder() const { return package_folder() + "/" + kPackageDescFolder; }
  // NAME/HEX.tbi for a main or SKU picture named hexName.
  std::string main_picture_path(std::string_view hexName) const;
  // NAME/desc/FILE for a description picture file (HEX.EXT).
  std::string desc_picture_path(std::string_view file) const;
};

// The layout of the package at path (made absolute against the current folder; ".csv"
// added unless it ends so, in any case). False for a path without a name.
bool package_layout_for(const std::string& path, PackageLayout* out);

// How a description names its pictures: the form of a path's prefix.
enum class PathForm {
  kLocal,    // this machine's absolute path
  kWine,     // Z: and this machine's path with '\'
  kWindows,  // a folder of the importing Windows machine (a drive or a UNC share)
};

// The text before "desc SEP FILE" in every picture path of the package for an import
// folder: "/FOLDER/NAME/", "Z:\FOLDER\NAME\" or "WINFOLDER\NAME\".
std::string picture_path_prefix(const PackageLayout& layout, const ImportFolder& importFolder);

// The form of a picture path prefix found in a package named `name`, or false when the
// prefix is no absolute path of any form. A "Z:\REST" prefix is Wine only when REST,
// with '/' for '\', is an absolute path of this machine (its first folder exists here)
// ending in NAME; otherwise Z: is a drive like any other.
bool picture_prefix_form(std::string_view prefix, std::string_view name, PathForm* form);

// NAME of a prefix ("...SEP NAME SEP") and the text before it ("...SEP").
std::string_view prefix_name(std::string_view prefix);
std::string_view prefix_folder(std::string_view prefix);

// Why a package cannot lie at layout's place for the import folder (the paths its
// descriptions would hold are no GBK text, or too long for Windows); empty when it can.
std::string package_place_refusal(const PackageLayout& layout, const ImportFolder& importFolder);

}  // namespace zuzi
