// The desktop program's start-up and its ends. Each case runs in a child process (a
// death test), since the program ends through end_program; the child answers its
// message boxes through a desktop of its own and writes what it was asked to stderr.
#include "gui/qt_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/settings.h"
#include "gui/qt_frontend.h"
#include "support/qt/test_desktop.h"
#include "support/scoped_home.h"
#include "support/service_process.h"

// ZUZI_NEEDS_SERVICE: the forced update is answered by a service of the test.

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// Boxes are answered Ok (or Cancel) and written as "BOX <owner> <caption>|<text>";
// shell requests as "SHELL <what> <argument>".
test::TestDesktop& recording_desktop() {
  static test::TestDesktop desktop;
  desktop.onMessageBox = [](const MessageBoxRequest& r) {
    std::fprintf(stderr, "BOX %d %s|%s\n", static_cast<int>(r.owner), r.caption.c_str(),
                 r.text.c_str());
    return r.buttons == MsgButtons::kOk ? MsgAnswer::kOk : MsgAnswer::kCancel;
  };
  desktop.onShell = [](const std::string& what, const std::string& argument) {
    std::fprintf(stderr, "SHELL %s %s\n", what.c_str(), argument.c_str());
    return true;
  };
  return desktop;
}

// A fresh state folder, HOME and XDG folders, and a settings file for each case.
class DesktopStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() + "/.local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // No desktop launcher offer: it would only add a box to each case.
    write_file(home_.file("no_shortcut.txt"), "");
  }
  void TearDown() override { unsetenv("ZUZI_CONFIG"); }

  void use_settings(const std::string& json) {
    const std::string path = home_.file("zuzi.json");
    ASSERT_TRUE(write_file(path, json));
    setenv("ZUZI_CONFIG", path.c_str(), 1);
  }

  static void run() {
    char name[] = "zuzi";
    char* argv[] = {name, nullptr};
    run_desktop_program(1, argv, recording_desktop());
  }

  ScopedHome home_;
};

TEST_F(DesktopStartupTest, RefusalsShowABoxWithoutOwnerAndEnd) {
  Settings s = default_settings();
  s.unpackHelpUrl = "http://maker.example.test/unpack";
  settings_install(s);
  auto refuse = [](StartupResult result, const char* text) {
    test::TestDesktop& desktop = recording_desktop();
    QtFrontend fe(desktop);  // before the main window exists
    set_frontend(&fe);
    report_startup_refusal(result, text, desktop);
  };
  // Owner 3 is "no owner".
  EXPECT_EXIT(refuse(kStartupInArchive, "请先解压缩"), ::testing::ExitedWithCode(255),
              "BOX 3 提示\\|请先解压缩\nSHELL open_url http://maker.example.test/unpack\n");
  EXPECT_EXIT(refuse(kStartupNoConverters, "找不到"), ::testing::ExitedWithCode(255),
              "BOX 3 提示\\|找不到\nSHELL open_url http://maker.example.test/unpack\n");
  EXPECT_EXIT(refuse(kStartupBadSettings, "坏的设置"), ::testing::ExitedWithCode(255),
              "^BOX 3 错误\\|坏的设置\n$");
  EXPECT_EXIT(refuse(kStartupFatal, "打开数据库时出错"), ::testing::ExitedWithCode(255),
              "^BOX 3 错误\\|打开数据库时出错\n$");
  settings_install(default_settings());
}

TEST_F(DesktopStartupTest, ASettingsFileThatIsNotJsonEndsTheProgram) {
  use_settings("{ not json");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(255), "BOX 3 错误\\|[^\n]*zuzi\\.json");
}

TEST_F(DesktopStartupTest, AnItemCacheThatCannotBeMadeEndsTheProgram) {
  // The state folder is a regular file: no sql.db can be made in it.
  const std::string blocked = home_.file("blocked");
  ASSERT_TRUE(write_file(blocked, "a file, not a folder"));
  setenv("ZUZI_HOME", blocked.c_str(), 1);
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(255), "BOX 3 错误\\|[^\n]*数据库");
  setenv("ZUZI_HOME", home_.path().c_str(), 1);
}

TEST_F(DesktopStartupTest, AnUnreachableConfigurationServiceEndsTheProgram) {
  // Nothing listens on port 1.
  use_settings(R"({"configServiceUrl": "http://127.0.0.1:1/config?v={version}"})");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(255),
              "BOX 0 提示\\|无法获取类目属性等信息，请重试！");
}

TEST_F(DesktopStartupTest, AForcedUpdateOpensTheUpdatePageAndEnds) {
  test::TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(folder.write("config.txt", "2^all^"));
  test::ServiceProcess service(folder.path());
  ASSERT_TRUE(service.ok()) << service.error();
  use_settings(R"({"configServiceUrl": ")" +
               service.url("/config?v={version}&u={account1}&k={account2}") +
               R"(", "updatePageUrl": "http://maker.example.test/update"})");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "BOX 0 提示\\|软件最近有重要升级，请到官网下载最新版使用！\n"
              "SHELL open_url http://maker.example.test/update\n");
}

}  // namespace
}  // namespace zuzi
