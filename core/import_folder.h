// Where a package will lie when the seller assistant imports it, and how the
// descriptions name their local pictures for that place. Paths are UTF-8 here; the
// description texts convert them to GBK.
#pragma once

#include <string>
#include <string_view>

namespace zuzi {

enum class ImportFolderKind {
  kLocal,    // this machine's absolute paths (the package must not move)
  kWindows,  // a folder on the importing Windows machine: FOLDER\NAME\desc\FILE
  kWine,     // the importer runs under Wine here: Z: and the local path with '\'
};

struct ImportFolder {
  ImportFolderKind kind = ImportFolderKind::kLocal;
  // kWindows: the folder with '\' throughout, one between parts, no trailing one
  // (a drive root keeps its "D:"; a UNC folder starts with "\\").
  std::string windowsFolder;
};

// The most characters (UTF-16 code units) a Windows path may have.
constexpr size_t kWindowsPathLimit = 259;

// Reads a setting value: empty (this machine), "wine", a Windows folder (a drive
// letter, ':' and '\' or '/', or two leading separators, a server and a share). A
// Windows folder must be one that Windows can make and that GBK can write: no
// " * ? < > |, no control character, no ':' after the drive, no part ending in a space
// or a dot, no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an
// extension), and room under it for a picture path within kWindowsPathLimit. Anything
// else is refused with *reason (UTF-8, to follow the setting's name) saying what is
// wrong.
bool parse_import_folder(std::string_view value, ImportFolder* out, std::string* reason);

// False, with *reason, when a picture path of package `name` under a Windows folder
// (FOLDER\NAME\desc\<32 hex>.jpeg) would be longer than Windows allows.
bool import_folder_fits_name(const ImportFolder& folder, std::string_view name,
                             std::string* reason);

// The value of an import folder as the user writes it ("" / "wine" / the folder).
std::string import_folder_text(const ImportFolder& folder);

// How a description names a saved picture: localPath is the picture's absolute local
// path, PACKAGE_FOLDER/NAME/desc/FILE (UTF-8).
std::string import_picture_path(const ImportFolder& folder, std::string_view localPath);

// The Windows form of a package's description picture: FOLDER\NAME\desc\FILE.
std::string windows_picture_path(std::string_view windowsFolder, std::string_view name,
                                 std::string_view file);

// The Wine form of a local absolute path: "Z:" and the path with every '/' as '\'.
std::string wine_path(std::string_view localPath);

// True when GBK holds every character of a UTF-8 text.
bool fits_gbk(std::string_view utf8);

}  // namespace zuzi
