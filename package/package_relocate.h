// Moving or renaming a finished data package: the CSV and its folder go to a new place
// and name, and every local picture path of the two description columns is written
// for the new place (or for an import folder). Nothing is lost on the way: the new
// package is made beside the old one (hard links on one file system, copies across
// two), the new CSV is written under a temporary name and renamed into place, and
// the old files go only once the new package is complete.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "package/import_folder.h"

namespace zuzi {

struct RelocateRequest {
  std::string from;  // the package's CSV
  std::string to;    // the new CSV (".csv" added unless it ends with it); equal to from: in place
  // The form of the new paths; none: every path keeps its form (local and Wine paths
  // follow the new place, a Windows folder stays, with the new name).
  std::optional<ImportFolder> importFolder;
  // For tests: fail as a full disk would once this many package files are in the new
  // folder (-1: never).
  int failAfterFiles = -1;
};

struct RelocateResult {
  bool ok = false;
  std::string message;  // UTF-8: why it failed, or the closing line on success
  std::string csvPath;  // the new CSV (absolute)
  int pathsRewritten = 0;
  int filesMoved = 0;
  bool copied = false;  // across file systems: the files were copied, then removed
};

// log receives the progress lines (UTF-8) as the work goes on; it may be empty.
RelocateResult relocate_package(const RelocateRequest& request,
                                const std::function<void(const std::string&)>& log);

// The CSV text (UCS-2LE with its byte order mark) with every description picture path
// of package `oldName` written for `newFolder` (absolute local folder that holds NEW's
// package folder) and `newName`. *rewritten receives how many paths changed form.
// False when the bytes are no package (no byte order mark).
bool rewrite_package_paths(std::string_view csvBytes, const std::string& oldName,
                           const std::string& newCsvFolder, const std::string& newName,
                           const std::optional<ImportFolder>& importFolder, std::string* out,
                           int* rewritten);

}  // namespace zuzi
