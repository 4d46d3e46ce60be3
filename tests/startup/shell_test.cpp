/*
 * Checks how the program deals with the desktop: where the desktop folder is, what a launcher file
 * contains, how an address reaches a browser and what the about text says. The fixture points HOME
 * and its relatives at a temporary folder and restores them afterwards. Tests that need a helper
 * program put a small shell script first on PATH, and the browser scripts report back through
 * files that await_file polls. Environment and settings belong to the whole process, so these
 * tests must not run side by side in threads.
 */
#include "startup/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/remote_config.h"
#include "core/settings.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// Sets environment values for the life of the object and restores the old ones.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv runs, since the pointer from getenv may not outlive
    // the change. nullopt records that the name was not set at all, which differs from an empty
    // value.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Undoing runs backwards because one name can be set twice. If PATH goes from A to B to C, the
    // saved values are A and B; restoring B and then A ends at A, while the forward order would
    // leave B.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A temporary HOME with its XDG configuration inside.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path());
    env_.set("XDG_CONFIG_HOME", home_.path() + "/.config");
    // Programs started by a test inherit this empty value instead of the real session's address.
    env_.set("DBUS_SESSION_BUS_ADDRESS", "");
  }
  // Declared before env_, so the variables are restored first and the folder they point to goes
  // afterwards.
  ScopedHome home_;
  ScopedEnv env_;
};

TEST_F(ShellTest, DesktopFolderAsTheUserDirsNameIt) {
  // Without a user-dirs file: ~/Desktop.
  EXPECT_EQ(desktop_folder(), home_.path() + "/Desktop");
  // A Chinese desktop names it 桌面.
  fs::create_directories(home_.path() + "/.config");
  // $HOME is written literally into the file, so the code under test has to expand it to get the
  // path expected below.
  ASSERT_TRUE(write_file(home_.path() + "/.config/user-dirs.dirs",
                         "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"));
  EXPECT_EQ(desktop_folder(), home_.path() + "/桌面");
  EXPECT_EQ(desktop_shortcut_path(), home_.path() + "/桌面/zuzi.desktop");
  // The marker stays in the home folder and does not follow the desktop's name.
  EXPECT_EQ(no_shortcut_marker_path(), home_.path() + "/no_shortcut.txt");
}

TEST_F(ShellTest, HungUserDirsHelperFallsBackToTheHomeDesktop) {
  // An xdg-user-dir that never answers (as with a hung session bus), which also leaves
  // a helper of its own behind holding its output.
  const std::string bin = home_.file("bin");
  fs::create_directories(bin);
  const std::string path = bin + "/xdg-user-dir";
  // The background sleep inherits the script's output, and exec turns the shell into the second
  // sleep. Ending only that process leaves the output open, so a reader waiting for its end would
  // hang for up to ten minutes.
  ASSERT_TRUE(write_file(path, "#!/bin/sh\nsleep 600 &\nexec sleep 600\n"));
  fs::permissions(path, fs::perms::owner_all);
  // The script's folder comes first so that it hides a real xdg-user-dir; the system folders are
  // still needed to find sleep.
  env_.set("PATH", bin + ":/usr/bin:/bin");
  EXPECT_EQ(desktop_folder(), home_.path() + "/Desktop");
}

TEST_F(ShellTest, LaunchersAreWrittenWholeAndExecutable) {
  struct Case {
    const char* name;
    std::string target;
    std::string arguments;
    std::string description;
    std::string workingFolder;
    std::string iconPath;
    std::vector<std::string> lines;  // expected lines of the launcher, besides the fixed ones
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"plain",
       "/opt/zuzi/bin/zuzi",
       "",
       "",
       "/opt/zuzi/bin",
       "/opt/zuzi/bin/zuzi.png",
       {"Exec=\"/opt/zuzi/bin/zuzi\"", "Path=/opt/zuzi/bin", "Icon=/opt/zuzi/bin/zuzi.png"},
       {"Comment="}},
      {"characters a launcher quotes",
       "/home/u/我的 程序/a\"b$c`d\\e%f",
       "--x",
       "说明",
       "",
       "",
       {"Exec=\"/home/u/我的 程序/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\" --x", "Comment=说明"},
       {"Path=", "Icon="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = home_.file("zuzi.desktop");
    // An existing file shows that the launcher is replaced, not appended to or refused.
    ASSERT_TRUE(write_file(link, "an older launcher that is replaced"));
    ASSERT_EQ(create_shortcut(c.target, c.arguments, link, c.description, 5, c.workingFolder,
                              c.iconPath, 0),
              0);
    const std::string text = read_file(link);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // these lines.
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;
    EXPECT_THAT(text, ::testing::HasSubstr("\nName=Zovovoduvadurova\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\nTerminal=false\n"));
    // The line breaks on both sides demand a whole line, so a longer value does not pass.
    for (const std::string& line : c.lines)
      EXPECT_THAT(text, ::testing::HasSubstr("\n" + line + "\n"));
    // An empty argument must leave its key out altogether, not write it with a blank value.
    for (const std::string& key : c.absent)
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\n" + key)));
    struct stat st {};
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // No file with the .part ending may stay beside the finished launcher.
    EXPECT_FALSE(fs::exists(link + ".part"));
  }
}

TEST_F(ShellTest, LauncherRefusals) {
  const std::string link = home_.file("zuzi.desktop");
  EXPECT_EQ(create_shortcut("", "", link, "", 5, "", "", 0), -EINVAL);
  EXPECT_EQ(create_shortcut("/bin/zuzi", "", "", "", 5, "", "", 0), -EINVAL);
  EXPECT_EQ(create_shortcut("/bin/zuzi", "", link, "", -1, "", "", 0), -EINVAL);
  EXPECT_EQ(create_shortcut("/bin/zuzi", "", link, "", 5, "", "", -1), -EINVAL);
  EXPECT_FALSE(fs::exists(link));
  // A desktop folder that does not exist, and a folder where the launcher should go.
  EXPECT_LT(
      create_shortcut("/bin/zuzi", "", home_.file("no-such-folder/zuzi.desktop"), "", 5, "", "", 0),
      0);
  // This must follow the check that nothing exists at link, because it puts a folder there.
  fs::create_directories(link);
  EXPECT_LT(create_shortcut("/bin/zuzi", "", link, "", 5, "", "", 0), 0);
  EXPECT_TRUE(fs::is_directory(link));
}

// Waits (safety net: 30 s) until the file exists and is not empty; returns its text.
std::string await_file(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string text;
  // On time-out the text is still empty, so the caller's comparison fails instead of the test
  // hanging.
  while ((text = read_file(path)).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
  }
  return text;
}

TEST_F(ShellTest, AddressesGoToXdgOpenElseToTheBrowser) {
  // Stand-ins on PATH: each writes its argument to a file; xdg-open fails when told to.
  const std::string bin = home_.file("bin");
  fs::create_directories(bin);
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = bin + "/" + name;
    // A failed ASSERT inside a lambda leaves only the lambda; the test body carries on.
    ASSERT_TRUE(write_file(path, "#!/bin/sh\n" + body));
    fs::permissions(path, fs::perms::owner_all);
  };
  // The text is written under another name and then moved, because await_file returns at the first
  // non-empty read and could catch half of it. The last line sets the exit status: 0 while
  // ZUZI_TEST_XDG_FAILS is empty or unset, 1 once it holds text.
  script("xdg-open",
         "printf '%s' \"$1\" > \"$ZUZI_TEST_OUT.xdg.tmp\"; mv \"$ZUZI_TEST_OUT.xdg.tmp\" "
         "\"$ZUZI_TEST_OUT.xdg\"\n[ -z \"$ZUZI_TEST_XDG_FAILS\" ]\n");
  script("x-www-browser",
         "printf '%s' \"$1\" > \"$ZUZI_TEST_OUT.www.tmp\"; mv "
         "\"$ZUZI_TEST_OUT.www.tmp\" \"$ZUZI_TEST_OUT.www\"\n");
  env_.set("PATH", bin + ":/usr/bin:/bin");
  env_.set("ZUZI_TEST_OUT", home_.file("out"));

  // A shell would act on the &, $HOME, ; and backquotes, so an unchanged address shows that it
  // arrived as one plain argument.
  const std::string address = "http://item.taobao.com/item.htm?id=1&x=$HOME;`a`";
  ASSERT_TRUE(open_url_in_browser(address));
  EXPECT_EQ(await_file(home_.file("out.xdg")), address);

  env_.set("ZUZI_TEST_XDG_FAILS", "1");
  fs::remove(home_.file("out.xdg"));
  // The call still succeeds when xdg-open fails, because the browser script takes over.
  ASSERT_TRUE(open_url_in_browser(address));
  EXPECT_EQ(await_file(home_.file("out.www")), address);
  EXPECT_FALSE(open_url_in_browser(""));
}

TEST(AboutText, NamesTheVersionAndTheSite) {
  Settings s = default_settings();
  s.siteUrl = "http://maker.example.test/";
  settings_install(s);
  const std::string text = about_text();
  EXPECT_EQ(text.rfind("Zovovoduvadurova V3.5\n\n\n复制淘宝、天猫宝贝生成淘宝数据包(CSV)。", 0),
            0u);
  // Compares the end of the text with the site line, whose length is counted in bytes, not
  // characters.
  EXPECT_EQ(text.substr(text.size() - std::string("官网：http://maker.example.test/").size()),
            "官网：http://maker.example.test/");
  // The settings are shared by the process. The checks above are EXPECTs, which do not leave the
  // test, so this line is reached even when one fails.
  settings_install(default_settings());
}

}  // namespace
}  // namespace zuzi
