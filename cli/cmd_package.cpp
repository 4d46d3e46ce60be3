// zuzi-cli relocate and check: a finished package moved (its description paths
// rewritten) or read as the seller assistant reads it. Neither needs the services.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "package/import_folder.h"
#include "package/package_check.h"
#include "package/package_relocate.h"
#include "util/log.h"

namespace zuzi::cli {
namespace {

// Splits the arguments into positional ones and --import-folder's value (and --decode,
// when decode is given); false on an unknown option or a missing or refused value (said
// on standard error).
bool parse_package_args(const char* command, const Args& args, std::vector<std::string>* positional,
                        std::optional<ImportFolder>* importFolder, bool* decode = nullptr) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--decode" && decode != nullptr) {
      *decode = true;
    } else if (a == "--import-folder") {
      if (i + 1 >= args.size()) return false;
      ImportFolder folder;
      std::string reason;
      if (!parse_import_folder(args[++i], &folder, &reason)) {
        std::fprintf(stderr, "zuzi-cli %s: --import-folder (importFolder) %s\n", command,
                     reason.c_str());
        return false;
      }
      *importFolder = folder;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "zuzi-cli %s: unknown option '%s'\n", command, a.c_str());
      return false;
    } else {
      positional->push_back(a);
    }
  }
  return true;
}

}  // namespace

int cmd_relocate(const Args& args) {
  std::vector<std::string> positional;
  RelocateRequest request;
  if (!parse_package_args("relocate", args, &positional, &request.importFolder) ||
      positional.size() != 2 || positional[0].empty() || positional[1].empty()) {
    std::fputs("usage: zuzi-cli relocate PACKAGE.csv NEW.csv [--import-folder FOLDER]\n", stderr);
    return 2;
  }
  request.from = positional[0];
  request.to = positional[1];
  RelocateResult result =
      relocate_package(request, [](const std::string& line) { log_line(line); });
  if (!result.ok) {
    std::fprintf(stderr, "zuzi-cli relocate: %s\n", result.message.c_str());
    return 1;
  }
  std::printf("csv=%s\npaths=%d\nfiles=%d\ncopied=%d\n", result.csvPath.c_str(),
              result.pathsRewritten, result.filesMoved, result.copied ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

int cmd_check(const Args& args) {
  std::vector<std::string> positional;
  std::optional<ImportFolder> importFolder;
  bool decode = false;
  if (!parse_package_args("check", args, &positional, &importFolder, &decode) ||
      positional.size() != 1 || positional[0].empty()) {
    std::fputs("usage: zuzi-cli check PACKAGE.csv [--import-folder FOLDER] [--decode]\n", stderr);
    return 2;
  }
  const PackageCheckResult result = check_package_file(
      positional[0], importFolder, decode ? PackageCheckDepth::kDecode : PackageCheckDepth::kRules);
  for (const PackageCheckLine& line : result.lines) std::printf("%s\n", line.text.c_str());
  std::printf("%s\n", package_check_summary(result).c_str());
  std::fflush(stdout);
  return result.findings == 0 && result.isPackage ? 0 : 1;
}

}  // namespace zuzi::cli
