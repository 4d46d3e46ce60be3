#include "gui/window_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QSettings>
#include <QTableView>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "gui/main_window.h"
#include "support/qt/test_app.h"
#include "support/qt/test_desktop.h"
#include "support/scoped_home.h"
#include "ui_main_window.h"

namespace zuzi {
namespace {

const bool kQtApp = test::use_qt_test_app();

std::string text_of(const QString& s) { return s.toStdString(); }

class WindowStateTest : public ::testing::Test {
 protected:
  QSettings ini() const { return QSettings(window_state_path(), QSettings::IniFormat); }

  ScopedHome home_;
  test::TestDesktop desktop_;
};

TEST_F(WindowStateTest, TheFileIsInTheStateFolderNotTheSettings) {
  EXPECT_EQ(text_of(window_state_path()), home_.file("window.ini"));
}

// Size, column widths and the maximised state come back in the next run; the position
// only where the program may place its window (X11), which these tests are not on.
TEST_F(WindowStateTest, TheMainWindowComesBackAsItWasLeft) {
  {
    MainWindow window(desktop_);
    EXPECT_FALSE(restore_main_window_state(&window));  // nothing remembered yet
    window.show();
    window.resize(window.minimumSize() + QSize(100, 100));
    window.ui()->itemList->horizontalHeader()->resizeSection(0, 250);
    window.ui()->itemList->horizontalHeader()->resizeSection(2, 90);
    // Written a moment after the last change, or at once when the window is closed.
    ASSERT_TRUE(test::wait_for([&] { return ini().value("MainWindow/size").toSize().isValid(); }));
    // Closing the window (which ends the program, here recorded) writes at once.
    std::vector<int> ends;
    desktop_.onEnd = [&](int code) { ends.push_back(code); };
    window.resize(window.minimumSize() + QSize(300, 200));
    window.close();
    EXPECT_EQ(ends, std::vector<int>{0});
    EXPECT_EQ(ini().value("MainWindow/size").toSize(), window.size());
    window.setWindowState(Qt::WindowMaximized);
    save_main_window_state(&window);
  }
  EXPECT_TRUE(ini().value("MainWindow/maximized").toBool());

  MainWindow again(desktop_);
  EXPECT_TRUE(restore_main_window_state(&again));
  EXPECT_EQ(again.size(), again.minimumSize() + QSize(300, 200));
  QHeaderView* header = again.ui()->itemList->horizontalHeader();
  EXPECT_EQ(header->sectionSize(0), 250);
  EXPECT_EQ(header->sectionSize(1), 76);
  EXPECT_EQ(header->sectionSize(2), 90);
}

// A remembered size below the designed one, or a file of nonsense, gives the designed
// window.
TEST_F(WindowStateTest, ASmallOrBrokenRecordGivesTheDesignedWindow) {
  struct Case {
    const char* name;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"too small", "[MainWindow]\nsize=@Size(200 100)\ncolumns=0, -5, 0\n"},
      {"nonsense", "[MainWindow]\nsize=big\npos=left\ncolumns=wide\nmaximized=maybe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(home_.file("window.ini"), c.file));
    MainWindow window(desktop_);
    EXPECT_FALSE(restore_main_window_state(&window));
    EXPECT_EQ(window.size(), window.minimumSize());
    QHeaderView* header = window.ui()->itemList->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 413);
    EXPECT_EQ(header->sectionSize(1), 76);
    EXPECT_EQ(header->sectionSize(2), 68);
  }
}

// Each file dialog opens in the folder it was last left in, while that folder is there.
TEST_F(WindowStateTest, EachFileDialogKeepsItsFolder) {
  const std::string a = home_.file("a");
  const std::string b = home_.file("b");
  ASSERT_TRUE(std::filesystem::create_directories(a));
  ASSERT_TRUE(std::filesystem::create_directories(b));
  EXPECT_EQ(text_of(remembered_folder("宝贝地址保存到...")), "");
  remember_folder("宝贝地址保存到...", QString::fromStdString(a + "/地址.txt"));
  remember_folder("选择淘宝数据包(CSV)", QString::fromStdString(b + "/pkg.csv"));
  EXPECT_EQ(text_of(remembered_folder("宝贝地址保存到...")), a);
  EXPECT_EQ(text_of(remembered_folder("选择淘宝数据包(CSV)")), b);
  remember_folder("宝贝地址保存到...", QString::fromStdString(b + "/x.txt"));
  EXPECT_EQ(text_of(remembered_folder("宝贝地址保存到...")), b);
  remember_folder("数据包移动到...", QString::fromStdString(home_.file("gone/pkg.csv")));
  EXPECT_EQ(text_of(remembered_folder("数据包移动到...")), "");
}

// The package last made or moved, while its CSV is there.
TEST_F(WindowStateTest, TheLastPackageWhileItIsThere) {
  EXPECT_EQ(last_package(), "");
  const std::string csv = home_.file("包 1.csv");
  remember_package(csv);
  EXPECT_EQ(last_package(), "");
  ASSERT_TRUE(write_file(csv, "x"));
  EXPECT_EQ(last_package(), csv);
  ASSERT_TRUE(QFile::remove(QString::fromStdString(csv)));
  EXPECT_EQ(last_package(), "");
}

}  // namespace
}  // namespace zuzi
