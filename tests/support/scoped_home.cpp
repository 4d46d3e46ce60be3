/*
 * Changes an environment variable of the whole process and puts it back on destruction, so nested
 * objects must end in reverse order, as scopes do. The file helpers work on raw bytes, without
 * newline translation.
 */
#include "support/scoped_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zuzi {

ScopedHome::ScopedHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zuzi-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  // previous_ stays without a value when the variable was unset, so the destructor can tell that
  // from an empty one.
  if (const char* old = std::getenv("ZUZI_HOME")) previous_ = old;
  setenv("ZUZI_HOME", path_.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (previous_) {
    setenv("ZUZI_HOME", previous_->c_str(), 1);
  } else {
    unsetenv("ZUZI_HOME");
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zuzi
