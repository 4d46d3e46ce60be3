/*
 * Checks how the home, config and data folders are derived from environment variables, one table
 * row per situation. For each row a ScopedEnvironment replaces the process environment, the four
 * lookups run, and its destructor puts the earlier values back before the next row.
 */
#include "util/xdg_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuzi {
namespace {

// Only these names are saved and restored, so a row that sets another variable would leak it into
// later tests.
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"};

// Sets the variables of one case (nullopt: unset) and restores the earlier values.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const char* name : kVariables) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      // Cleared even when the row does not mention the name; otherwise the settings of the machine
      // running the test would decide the result.
      unsetenv(name);
    }
    for (const auto& [name, value] : values) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
    }
  }
  // A variable that was unset before must be unset again, since an empty value is not the same as
  // none.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Asks the account database and not HOME, so the expected value does not depend on the
// environment. The returned string is a copy, as getpwuid may reuse its storage.
std::string account_home() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/tmp";
}

// A list such as ":rel:/a::/b:" keeps just "/a" and "/b"; when no absolute entry remains, as with
// "rel:", the default "/etc/xdg" is expected.
TEST(XdgDirs, FoldersFromTheEnvironmentAsData) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string home, configHome, dataHome;
    std::vector<std::string> configDirs;
  } cases[] = {
      {"nothing set but HOME",
       {{"HOME", "/h"}},
       "/h",
       "/h/.config",
       "/h/.local/share",
       {"/etc/xdg"}},
      {"every variable set",
       {{"HOME", "/h"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CONFIG_DIRS", "/one:/two/three"}},
       "/h",
       "/c",
       "/d",
       {"/one", "/two/three"}},
      {"relative and empty values count as unset",
       {{"HOME", "/h"},
        {"XDG_CONFIG_HOME", "rel"},
        {"XDG_DATA_HOME", ""},
        {"XDG_CONFIG_DIRS", "rel:"}},
       "/h",
       "/h/.config",
       "/h/.local/share",
       {"/etc/xdg"}},
      {"relative and empty entries of the list are skipped",
       {{"HOME", "/h"}, {"XDG_CONFIG_DIRS", ":rel:/a::/b:"}},
       "/h",
       "/h/.config",
       "/h/.local/share",
       {"/a", "/b"}},
      {"no HOME: the account's home folder",
       {},
       account_home(),
       account_home() + "/.config",
       account_home() + "/.local/share",
       {"/etc/xdg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env(c.env);
    EXPECT_EQ(user_home(), c.home);
    EXPECT_EQ(xdg_config_home(), c.configHome);
    EXPECT_EQ(xdg_data_home(), c.dataHome);
    EXPECT_EQ(xdg_config_dirs(), c.configDirs);
  }
}

}  // namespace
}  // namespace zuzi
