// The cookie file is read back at every start, whatever a crash or another program
// left in it: the reading must hold up against any bytes, and the lines it gives,
// stored and written again, must read back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "intake/cookie_file.h"

namespace {

const std::string& folder() {
  static const std::string path = [] {
    static char pattern[] = "/tmp/zuzi-fuzz-cookies-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(pattern, ec);
    });
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuzi;
  const std::string path = folder() + "/cookies.txt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CookieFile file(path);
  std::vector<std::string> lines;
  if (!file.read(&lines)) std::abort();
  if (lines != cookie_lines(std::string_view(reinterpret_cast<const char*>(data), size)))
    std::abort();
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.find('\n') != std::string::npos) std::abort();
    char key[16];
    std::snprintf(key, sizeof key, "%08zu", i);
    const bool splits = line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    if (file.put(key, line) == splits) std::abort();
    if (!splits) kept.push_back(line);
  }
  if (!file.write()) std::abort();
  std::vector<std::string> again;
  if (!file.read(&again) || again != kept) std::abort();
  // Nothing but the file is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    if (entry.path().filename() != "cookies.txt") std::abort();
  return 0;
}
