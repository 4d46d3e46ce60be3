// Moving or renaming a finished data package, or repairing one moved by hand: the
// CSV and its folder go to a new place and name (or stay, when both paths are the
// same), and every picture path of the two description columns is written for the
// place (or for an import folder). Nothing is lost on the way: the new package is made
// beside the old one under temporary names (hard links on one file system, copies
// across two, synced once), renamed into place, and the old files go only once the new
// package is complete. A run cut short is finished by the same command run again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/import_folder.h"
#include "package/package_layout.h"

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

struct PathRewrite {
  std::string csv;         // the new CSV bytes (UCS-2LE with its byte order mark)
  int paths = 0;           // picture paths found in the descriptions
  int rewritten = 0;       // of them, changed
  int ownPaths = 0;        // of them, with a prefix that names pictures of this package
  bool usesLocal = false;  // some path is this machine's or Wine's
};

// The CSV with every picture path of the package written for its new place. The
// prefixes are learned from the file itself; a prefix counts as the package's own when
// one of the files it names is there (hasFile, relative to the package folder:
// "desc/FILE" or "HEX.tbi"), and only those change: this machine's and Wine's paths to
// `to`'s folder, a Windows folder keeps its folder with `to`'s name, and with an import
// folder every one takes its form. `name` is the package's present name. False when
// the bytes are no package (no byte order mark).
bool rewrite_package_paths(std::string_view csvBytes, const std::string& name,
                           const PackageLayout& to, const std::optional<ImportFolder>& importFolder,
                           const std::function<bool(const std::string&)>& hasFile,
                           PathRewrite* out);

}  // namespace zuzi
