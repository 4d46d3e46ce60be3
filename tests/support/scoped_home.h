// A fresh temporary folder set as ZUZI_HOME for the life of the object; the folder
// and everything in it are removed afterwards and the previous value restored.
#pragma once

#include <optional>
#include <string>

namespace zuzi {

class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// Writes bytes to a file (replacing it); false on failure.
bool write_file(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace zuzi
