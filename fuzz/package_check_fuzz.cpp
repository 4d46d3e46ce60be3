// A package file may be anything a user points at: the check reader must hold up
// against any bytes. The input is the whole CSV file; every other file of the package
// is reported present (even input lengths) or absent (odd ones), and the check runs
// with and without an import folder. The relocation's rewriting reads the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/package_check.h"
#include "package/package_relocate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuzi;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  PackageCheckInput in;
  in.bytes = bytes;
  in.name = "pack";
  in.csvFolder = "/out";
  const bool present = size % 2 == 0;
  in.fileSize = [present](const std::string&) -> int64_t { return present ? 600000 : -1; };
  PackageCheckResult a = check_package_bytes(in);
  ImportFolder folder;
  parse_import_folder(size % 3 == 0 ? "wine" : "D:\\pkg", &folder, nullptr);
  in.importFolder = folder;
  PackageCheckResult b = check_package_bytes(in);

  PackageLayout to;
  to.folder = "/new";
  to.name = "new";
  PathRewrite rewrite;
  rewrite_package_paths(
      bytes, "pack", to, std::nullopt, [present](const std::string&) { return present; }, &rewrite);
  return static_cast<int>(a.lines.size() + b.lines.size() + rewrite.csv.size()) < 0;
}
