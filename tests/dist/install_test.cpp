// The install layout: `cmake --install` of this build into a temporary prefix, and the
// installed programs run there as a user runs them, with HOME and the XDG variables
// pointed at temporary folders (ZUZI_NEEDS_CLI ZUZI_NEEDS_SERVICE).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"
#include "support/service_process.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;
using test::find_in_path;
using test::ProgramOptions;
using test::ProgramResult;
using test::run_program;

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
 public:
  // mkdtemp fills in the six X characters in place, so it needs the string's own writable buffer.
  // If it fails, path_ stays empty and the destructor removes nothing.
  explicit TempFolder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, and possibly while the other object still
  // uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A folder that cannot be created is not reported on its own: the stream then fails to open and
// the result is false.
bool write_text(const fs::path& path, const std::string& text) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Regular files below root, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  // This iterator throws when root does not exist, so a missing folder cannot pass for an empty
  // one.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// The tests share one installed tree to avoid an install for each. A test must therefore leave the
// prefix as it found it, because EveryFileOfTheLayout compares the complete tree and the tests may
// run in another order.
class InstallTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The outcome is only recorded here, and SetUp turns it into a
  // failure of each test, with the install log as the message.
  static void SetUpTestSuite() {
    prefix_ = new TempFolder("zuzi-install");
    ProgramResult r = run_program(
        ZUZI_CMAKE_COMMAND, {"--install", ZUZI_BUILD_DIR, "--prefix", prefix_->path().string()});
    installed_ = r.exitCode == 0;
    installLog_ = r.out + r.err;
  }
  static void TearDownTestSuite() {
    // Deleting the object removes the installed tree, so prefix() and installed() may be called
    // only between the suite's set-up and this point.
    delete prefix_;
    prefix_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs programs from an
  // incomplete install.
  void SetUp() override { ASSERT_TRUE(installed_) << installLog_; }

  static fs::path prefix() { return prefix_->path(); }
  static std::string installed(const std::string& program) {
    return (prefix() / "bin" / program).string();
  }

  // The environment of a user whose home and XDG folders are inside `user`: nothing of
  // the machine's own folders is read or written.
  static ProgramOptions user_environment(const fs::path& user) {
    // The folders named here need not exist. The XDG rules treat an empty variable like an unset
    // one, which sends the programs to the defaults below HOME. Tests overwrite single entries of
    // the returned options to try the other places.
    ProgramOptions o;
    o.env["HOME"] = (user / "home").string();
    o.env["XDG_CONFIG_HOME"] = "";
    o.env["XDG_DATA_HOME"] = "";
    // The list is separated by colons and its order is the order of preference, which is why there
    // are two folders to look in.
    o.env["XDG_CONFIG_DIRS"] = (user / "etc1").string() + ":" + (user / "etc2").string();
    o.env["ZUZI_CONFIG"] = "";
    o.env["ZUZI_HOME"] = "";
    return o;
  }

  static TempFolder* prefix_;
  static bool installed_;
  static std::string installLog_;
};

TempFolder* InstallTest::prefix_ = nullptr;
bool InstallTest::installed_ = false;
std::string InstallTest::installLog_;

TEST_F(InstallTest, EveryFileOfTheLayout) {
  std::set<std::string> expected = {
      "bin/zuzi-cli",
      "bin/zuzi-service",
      "share/man/man1/zuzi-cli.1.gz",
      "share/man/man1/zuzi-service.1.gz",
      "share/doc/zuzi/README.md",
      "share/doc/zuzi/copyright",
      "share/doc/zuzi/changelog.Debian.gz",
      "share/lintian/overrides/zuzi",
      "lib/systemd/user/zuzi-service.service",
  };
  // Without the GUI these names stay out of the set, so a GUI file installed by such a build fails
  // the comparison.
  if (ZUZI_WITH_GUI) {
    expected.insert({"bin/zuzi", "lib/zuzi/plugins/zuzi-browser.so", "share/man/man1/zuzi.1.gz",
                     "share/applications/zuzi.desktop",
                     "share/icons/hicolor/scalable/apps/zuzi.svg"});
  }
  const fs::path sample = fs::path(ZUZI_SOURCE_DIR) / "service" / "sample";
  // The sample files are listed from the source tree, so a new one is expected in the install
  // without a change here. The contents are compared too, as the name check alone would accept an
  // empty or outdated copy.
  for (const std::string& file : files_below(sample)) {
    expected.insert("share/zuzi/sample/" + file);
    EXPECT_EQ(read_file(prefix() / "share/zuzi/sample" / file), read_file(sample / file)) << file;
  }
  // Comparing whole sets catches a file too many as well as a missing one.
  EXPECT_EQ(files_below(prefix()), expected);

  for (const char* program : {"zuzi-cli", "zuzi-service"}) {
    // The mask keeps the nine read, write and execute bits, so 0755 means that everyone may run
    // the program and only its owner may write it.
    const fs::perms mode = fs::status(installed(program)).permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms(0755)) << program;
  }
  // The unit has to name the program inside the temporary prefix, so its ExecStart must follow the
  // prefix given to the install command. The line breaks in the search text pin a whole line: a
  // commented-out line or extra arguments would not match.
  const std::string unit = read_file(prefix() / "lib/systemd/user/zuzi-service.service");
  EXPECT_NE(unit.find("\nExecStart=" + installed("zuzi-service") + "\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos) << unit;
}

TEST_F(InstallTest, HelpAndVersionWithoutADisplay) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string firstLine;
  };
  std::vector<Case> cases = {
      {"zuzi-cli", {"--version"}, "zuzi-cli 3.5"},
      {"zuzi-cli", {"--help"}, "usage: zuzi-cli COMMAND [options]"},
      {"zuzi-cli",
       {"load", "--help"},
       "usage: zuzi-cli load [--config FILE] [--on-error skip|stop] FILE"},
      {"zuzi-service", {"--version"}, "zuzi-service 3.5"},
      {"zuzi-service",
       {"--help"},
       "usage: zuzi-service [--root DIR] [--port N] [--bind ADDR] [--latency MS]"},
  };
  if (ZUZI_WITH_GUI) {
    cases.push_back({"zuzi", {"--version"}, "zuzi 3.5"});
    cases.push_back({"zuzi", {"--help"}, "usage: zuzi [--help | --version]"});
  }
  // One user folder serves all cases, as these runs are only asked for their help or version text.
  TempFolder user("zuzi-user");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.back());
    ProgramOptions o = user_environment(user.path());
    // The programs must answer before they need a display. QT_QPA_PLATFORM is cleared as well,
    // because a value such as offscreen taken from the caller's environment would hide an attempt
    // to open one.
    o.env["DISPLAY"] = "";
    o.env["WAYLAND_DISPLAY"] = "";
    o.env["QT_QPA_PLATFORM"] = "";
    ProgramResult r = run_program(installed(c.program), c.args, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // If the output has no line break, find gives npos and the whole output is compared.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine);
  }
}

// The installed zuzi-cli reads the first settings file found, wherever it is. A file
// with a key of the wrong type shows which one was read: the error names it.
TEST_F(InstallTest, SettingsFoundInEachPlace) {
  // This place lies in the shared prefix and not in a user folder, so it needs its own clean-up in
  // the loop.
  const fs::path beside = prefix() / "bin" / "zuzi.json";
  struct Case {
    const char* place;
    std::string file;        // relative to the user folder; "" for beside the program
    std::string configHome;  // XDG_CONFIG_HOME relative to the user folder; "" unset
    bool byEnvironment;      // named by ZUZI_CONFIG
    bool byOption;           // named by --config
  } cases[] = {
      {"--config", "elsewhere/a.json", "", false, true},
      {"ZUZI_CONFIG", "elsewhere/b.json", "", true, false},
      {"beside the program", "", "", false, false},
      {"XDG_CONFIG_HOME", "conf/zuzi/zuzi.json", "conf", false, false},
      {"~/.config", "home/.config/zuzi/zuzi.json", "", false, false},
      {"first folder of XDG_CONFIG_DIRS", "etc1/zuzi/zuzi.json", "", false, false},
      {"second folder of XDG_CONFIG_DIRS", "etc2/zuzi/zuzi.json", "", false, false},
  };
  // Each round has a new user folder and writes one settings file, so the path in the error can
  // only be the place under test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    TempFolder user("zuzi-user");
    const fs::path file = c.file.empty() ? beside : user.path() / c.file;
    // account1 has to be a string, so the number 5 stops the program while it reads the settings.
    ASSERT_TRUE(write_text(file, "{\"account1\": 5}"));
    ProgramOptions o = user_environment(user.path());
    o.env["ZUZI_HOME"] = (user.path() / "state").string();
    if (!c.configHome.empty()) o.env["XDG_CONFIG_HOME"] = (user.path() / c.configHome).string();
    if (c.byEnvironment) o.env["ZUZI_CONFIG"] = file.string();
    // Port 1 on the loopback address normally has no listener, so a run that gets past the
    // settings fails quickly and without reaching the network.
    std::vector<std::string> args = {"fetch", "http://127.0.0.1:1/"};
    // The option goes in after the command word, giving fetch --config FILE URL.
    if (c.byOption) args.insert(args.begin() + 1, {"--config", file.string()});
    ProgramResult r = run_program(installed("zuzi-cli"), args, o);
    std::error_code ignored;
    // Removed before the checks and in every round. Left in place, the file beside the program
    // could be found by the later cases and by other tests. The error code covers the rounds in
    // which it was never written.
    fs::remove(beside, ignored);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("配置文件 " + file.string() + " 中的 \"account1\""), std::string::npos)
        << r.err;
  }

  // Nothing anywhere: the built-in defaults, no settings error.
  TempFolder user("zuzi-user");
  ProgramOptions o = user_environment(user.path());
  o.env["ZUZI_HOME"] = (user.path() / "state").string();
  ProgramResult r = run_program(installed("zuzi-cli"), {"fetch", "http://127.0.0.1:1/"}, o);
  // Status 1 with ok=0 means that the fetch was tried and failed, while the settings errors above
  // end with 2.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err.find("配置文件"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("ok=0\n"), std::string::npos) << r.out;
}

// ~/.config/zuzi/zuzi.json is read and its values used: the package job asks the
// configuration service it names, and the failure's log line says where that file is.
TEST_F(InstallTest, UserSettingsNameTheServiceAndTheFailureSaysWhere) {
  TempFolder user("zuzi-user");
  const fs::path settingsFile = user.path() / "home/.config/zuzi/zuzi.json";
  ASSERT_TRUE(write_text(settingsFile,
                         "{\"configServiceUrl\": "
                         "\"http://127.0.0.1:1/config?v={version}&u={account1}&k={account2}\"}"));
  // The job needs an item list to start, but the configuration service cannot be reached, so the
  // run ends with that error.
  const fs::path items = user.path() / "items.txt";
  ASSERT_TRUE(write_text(items, "http://item.taobao.com/item.htm?id=610000000001\n"));
  ProgramOptions o = user_environment(user.path());
  ProgramResult r =
      run_program(installed("zuzi-cli"),
                  {"pack", "--items", items.string(), "--out", (user.path() / "p").string()}, o);
  EXPECT_EQ(r.exitCode, 255) << r.err;
  // The message shows the address with {version} replaced by 3.5 but with {account1} and
  // {account2} still as placeholders. It also gives the full path of the settings file, so the
  // user knows which one to correct.
  EXPECT_NE(r.err.find("无法连接配置服务 http://127.0.0.1:1/config?v=3.5&u={account1}&k={account2}"
                       "，设置文件：" +
                       settingsFile.string()),
            std::string::npos)
      << r.err;
}

// An installed program keeps its state with the user even though its own folder is
// writable here; ZUZI_HOME still wins.
TEST_F(InstallTest, StateInTheXdgDataFolder) {
  struct Case {
    const char* name;
    std::string zuziHome;     // relative to the user folder; "" unset
    std::string dataHome;     // XDG_DATA_HOME relative to the user folder; "" unset
    std::string stateFolder;  // relative to the user folder
  } cases[] = {
      {"XDG_DATA_HOME", "", "data", "data/zuzi"},
      {"~/.local/share", "", "", "home/.local/share/zuzi"},
      {"ZUZI_HOME", "state", "data", "state"},
  };
  // The last case sets both ZUZI_HOME and XDG_DATA_HOME to show which one wins. The second sets
  // neither, which leaves the default below HOME.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder user("zuzi-user");
    ProgramOptions o = user_environment(user.path());
    if (!c.zuziHome.empty()) o.env["ZUZI_HOME"] = (user.path() / c.zuziHome).string();
    if (!c.dataHome.empty()) o.env["XDG_DATA_HOME"] = (user.path() / c.dataHome).string();
    ProgramResult r = run_program(installed("zuzi-cli"), {"fetch", "http://127.0.0.1:1/"}, o);
    // The fetch is meant to fail: the database has to be created even by a run that gets no page.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(fs::is_regular_file(user.path() / c.stateFolder / "sql.db"));
    // A database left here would also break the file comparison in EveryFileOfTheLayout.
    EXPECT_FALSE(fs::exists(prefix() / "bin" / "sql.db"));
  }
}

TEST_F(InstallTest, ServiceWithoutRootServesTheInstalledSample) {
  // Port 0 lets the system choose a free port, so runs side by side do not collide. No --root is
  // given, so the service has to find the sample folder from where it is installed.
  test::ServiceProcess service(
      test::ServiceProcess::Command{installed("zuzi-service"), {"--port", "0"}});
  ASSERT_TRUE(service.ok()) << service.error();
  test::ServiceReply config =
      service.fetch("/config?v=3.5&" + test::ServiceProcess::default_account_query());
  EXPECT_EQ(config.status, 200);
  std::string expected = read_file(prefix() / "share/zuzi/sample/config.txt");
  // The service is expected to send the text without its final line ends, so a file ending in
  // "a\r\n" is compared as "a". Only the expected text is trimmed: a line end in the reply would
  // fail.
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
    expected.pop_back();
  }
  EXPECT_EQ(config.body, expected);
  // A page from a subfolder shows that the sample's site is served too, not just the configuration
  // text.
  EXPECT_EQ(service.fetch("/site/maker/index.html").status, 200);
}

// `man zuzi-cli` opens each installed page, and groff has nothing to say about it.
TEST_F(InstallTest, ManualPagesOpen) {
  std::vector<std::string> pages = {"zuzi-cli", "zuzi-service"};
  if (ZUZI_WITH_GUI) pages.push_back("zuzi");
  TempFolder user("zuzi-user");
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    ProgramOptions o = user_environment(user.path());
    // MANPATH replaces the usual search path, so a page of the same name installed on the machine
    // cannot be opened instead. The width, options and locale are fixed because the formatted text
    // would otherwise vary with the caller's settings.
    o.env["MANPATH"] = (prefix() / "share/man").string();
    o.env["MANWIDTH"] = "80";
    o.env["MANOPT"] = "";
    o.env["LANG"] = "C.UTF-8";
    o.env["LC_ALL"] = "C.UTF-8";
    // --warnings makes man pass on groff's warnings, and -E fixes the output encoding.
    ProgramResult r = run_program(find_in_path("man"), {"--warnings", "-E", "UTF-8", page}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A warning alone does not make man fail, so the exit status would not show it.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("NAME"), std::string::npos) << r.out;
    // The search runs on formatted text, so this path and the command below must each stay on one
    // line at 80 columns.
    EXPECT_NE(r.out.find("XDG_CONFIG_HOME/zuzi/zuzi.json"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("systemctl --user enable --now zuzi-service"), std::string::npos);
  }
}

TEST_F(InstallTest, LauncherValidates) {
  // The launcher in the source tree is checked in every build, so one without the GUI still
  // notices a mistake in it.
  std::vector<fs::path> launchers = {fs::path(ZUZI_SOURCE_DIR) / "dist" / "zuzi.desktop"};
  if (ZUZI_WITH_GUI) launchers.push_back(prefix() / "share/applications/zuzi.desktop");
  for (const fs::path& launcher : launchers) {
    SCOPED_TRACE(launcher.string());
    ProgramResult r = run_program(find_in_path("desktop-file-validate"), {launcher.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The validator can print warnings and hints and still exit with 0, so any output counts as a
    // failure.
    EXPECT_EQ(r.out + r.err, "");
  }
}

}  // namespace
}  // namespace zuzi
