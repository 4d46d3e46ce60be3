/*
 * Finds the user's configuration and data folders from environment variables, with fixed fallbacks
 * below the home folder. The results are plain path strings; no folder is created or checked for
 * existence here.
 */
#include "util/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "util/text.h"

namespace zuzi {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

namespace {

// Relative values are to be ignored, as if the variable were not set.
std::string absolute_env(const char* name) {
  std::string value = env_text(name);
  return !value.empty() && value.front() == '/' ? value : std::string();
}

}  // namespace

std::string user_home() {
  std::string home = env_text("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, hence the fallback size.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    // pw_dir points into the local buffer, so the copy into the returned string has to happen
    // here.
    return found->pw_dir;
  }
  return "/tmp";
}

std::string xdg_config_home() {
  std::string folder = absolute_env("XDG_CONFIG_HOME");
  return folder.empty() ? user_home() + "/.config" : folder;
}

std::vector<std::string> xdg_config_dirs() {
  std::vector<std::string> folders;
  // The pieces are views into this string, so it must outlive the loop. Dropping empty pieces
  // guarantees that front() has a byte to read.
  const std::string list = env_text("XDG_CONFIG_DIRS");
  // Relative entries are ignored.
  for (std::string_view entry : str_split(list, ':', EmptyPieces::kDrop)) {
    if (entry.front() == '/') folders.emplace_back(entry);
  }
  if (folders.empty()) folders.emplace_back("/etc/xdg");
  return folders;
}

std::string xdg_data_home() {
  std::string folder = absolute_env("XDG_DATA_HOME");
  return folder.empty() ? user_home() + "/.local/share" : folder;
}

}  // namespace zuzi
