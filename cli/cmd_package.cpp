// zuzi-cli relocate and check: a finished package moved (its description paths
// rewritten) or read as the seller assistant reads it. Neither needs the services.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/import_folder.h"
#include "core/process.h"
#include "core/settings.h"
#include "package/package_check.h"
#include "package/package_relocate.h"
#include "util/log.h"

namespace zuzi::cli {
namespace {

// Splits the arguments into positional ones and --import-folder's value (and --config's
// and --decode's, where asked for); false on an unknown option or a missing or refused value (said
// on standard error).
bool parse_package_args(const char* command, const Args& args, std::vector<std::string>* positional,
                        std::optional<ImportFolder>* importFolder, std::string* config = nullptr,
                        bool* decode = nullptr) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--decode" && decode != nullptr) {
      *decode = true;
    } else if (a == "--config" && config != nullptr) {
      if (i + 1 >= args.size()) return false;
      *config = args[++i];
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

// A path as a shell reads it back: alone when it holds only safe characters, else in
// single quotes.
std::string shell_quoted(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9') ||
           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("/._-+,:@%", c) != nullptr);
  });
  if (plain && !path.empty()) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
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
  std::string config;
  bool decode = false;
  if (!parse_package_args("check", args, &positional, &importFolder, &config, &decode) ||
      positional.size() != 1 || positional[0].empty()) {
    std::fputs(
        "usage: zuzi-cli check PACKAGE.csv [--import-folder FOLDER] [--config FILE] [--decode]\n",
        stderr);
    return 2;
  }
  // Without --import-folder, the importFolder setting says where the package will lie.
  if (!importFolder) {
    Settings loaded = default_settings();
    std::string error;
    if (!settings_load(settings_file_path(config, program_folder()), &loaded, &error)) {
      std::fprintf(stderr, "zuzi-cli check: %s\n", error.c_str());
      return 2;
    }
    ImportFolder configured;
    if (!loaded.importFolder.empty() &&
        parse_import_folder(loaded.importFolder, &configured, nullptr)) {
      importFolder = configured;
    }
  }
  const std::string repair =
      "zuzi-cli relocate " + shell_quoted(positional[0]) + " " + shell_quoted(positional[0]);
  const PackageCheckResult result =
      check_package_file(positional[0], importFolder, repair,
                         decode ? PackageCheckDepth::kDecode : PackageCheckDepth::kRules);
  for (const PackageCheckLine& line : result.lines) std::printf("%s\n", line.text.c_str());
  std::printf("%s\n", package_check_summary(result).c_str());
  std::fflush(stdout);
  return result.findings == 0 && result.isPackage ? 0 : 1;
}

}  // namespace zuzi::cli
