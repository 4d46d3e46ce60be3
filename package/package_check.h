// Checking a data package as the seller assistant will read it: the byte order mark,
// the header lines (ours, or the assistant's own export with more columns after our
// sixty), the fields of every row with intact quoting, the .tbi pictures of the
// picture column and the local pictures of the two description columns, and whether
// those paths name the place where the package lies (or the import folder).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import_folder.h"

namespace zuzi {

// A main or SKU picture over this size is a note, not a finding: animated pictures and
// pictures no quality shrinks enough stay over it by design.
constexpr int64_t kPackagePictureLimit = 511999;

struct PackageCheckInput {
  std::string_view bytes;  // the whole CSV file
  std::string name;        // the package name: the CSV file name without ".csv"
  // The folder holding the CSV (absolute, UTF-8): local and Wine paths must name it,
  // unless an import folder says otherwise.
  std::string csvFolder;
  std::optional<ImportFolder> importFolder;
  // How to mend a package moved or renamed by hand (UTF-8), told with that finding.
  std::string repairHint;
  // The size of a file of the package folder ("HEX.tbi", "desc/FILE"), -1 when it is
  // not there as a regular file.
  std::function<int64_t(const std::string& relativePath)> fileSize;
  // What the picture rule finds wrong with a picture file that is there (see
  // package_picture_problem; extension empty for a .tbi); empty when nothing. Not set:
  // pictures are not looked into.
  std::function<std::string(const std::string& relativePath, std::string_view extension)>
      pictureProblem;
  // The item rules (item_rules.h) on every row; false: the package's form and files alone.
  bool itemRules = true;
};

struct PackageCheckLine {
  bool note = false;  // a note, not a finding
  std::string text;   // UTF-8, one line
};

struct PackageCheckResult {
  bool isPackage = false;  // the byte order mark and header lines are there
  int rows = 0;            // item rows
  int pictures = 0;        // entries of the picture column
  int descPictures = 0;    // local picture paths in the description columns
  int findings = 0;
  int refused = 0;  // item rows that break an item rule: the marketplace refuses them
  std::vector<PackageCheckLine> lines;  // findings and notes, in the order of the file
};

// Checks a package held in memory. Never fails on any bytes; linear in their length.
PackageCheckResult check_package_bytes(const PackageCheckInput& input);

// How far check_package_file looks: the package's form and the files it names
// (kFiles); also the item rules on every row and the structure of every picture (kRules);
// also a full decode of every picture (kDecode).
enum class PackageCheckDepth { kFiles, kRules, kDecode };

// Reads the CSV file at csvPath (a regular file; at most kMaxPackageBytes) and checks it
// against the files of its package folder, as deep as depth says.
constexpr int64_t kMaxPackageBytes = int64_t{1} << 30;
PackageCheckResult check_package_file(const std::string& csvPath,
                                      const std::optional<ImportFolder>& importFolder,
                                      const std::string& repairHint = std::string(),
                                      PackageCheckDepth depth = PackageCheckDepth::kRules);

// "检查完毕：N 行宝贝，N 张图片，N 张描述图片，N 个问题", and when there are any,
// "，其中 N 个宝贝导入时会被拒绝".
std::string package_check_summary(const PackageCheckResult& result);

}  // namespace zuzi
