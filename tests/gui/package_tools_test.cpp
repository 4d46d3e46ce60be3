// The 数据包 menu through the window: the check command with its log lines and box,
// the move dialog running on its worker thread (offscreen).
#include "gui/package_tools.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/job_state.h"
#include "core/settings.h"
#include "gui/listing_rules_dialog.h"
#include "gui/main_window.h"
#include "gui/package_dialogs.h"
#include "gui/qt_frontend.h"
#include "package/csv_writer.h"
#include "package/listing_rules.h"
#include "package/package_reader.h"
#include "support/picture_bytes.h"
#include "support/qt/test_app.h"
#include "support/qt/test_desktop.h"
#include "support/scoped_home.h"
#include "ui_listing_rules_dialog.h"
#include "ui_main_window.h"
#include "ui_relocate_dialog.h"
#include "util/text.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;
// Initialising a namespace-scope constant runs the call while the program starts, before a fixture
// builds its first widget.
const bool kQtApp = test::use_qt_test_app();

// Bare name without an extension, because the picture column cites it that way; make_package
// appends .tbi for the file on disk. kDescFile keeps its extension, since the description cites a
// whole file path.
const std::string kTbi = "0123456789abcdef0123456789abcdef";
const std::string kDescFile = "fedcba9876543210fedcba9876543210.jpg";

// One item line (UTF-8) meeting the item rules unless change breaks one: two SKUs of 11
// and 18, the picture named tbi, a description naming the description picture.
std::string item_line(const std::string& descPath, const std::string& tbi,
                      const std::function<void(std::vector<std::string>&)>& change = {}) {
  // A row has 60 tab-separated columns. Those not set below stay "0", and the tests break a rule
  // by overwriting one column by index.
  std::vector<std::string> f(60, "0");
  f[0] = "\"陶瓷马克杯\"";
  f[7] = "19.90";
  f[9] = "29";
  // The column is quoted as a whole, so each quote inside the img tag is doubled.
  f[20] = "\"<img src=\"\"" + descPath + "\"\">\"";
  f[28] = "\"" + tbi + ":1:0:|;\"";
  // Each SKU starts with price:quantity. The quantities 11 + 18 give the 29 in f[9], and both
  // prices are 19.90, so the only item price in range is the 19.90 in f[7]. Changing one of these
  // columns alone breaks the agreement.
  f[30] = "\"19.90:11::1627207:28341;19.90:18::1627207:28340\"";
  // Runs after the defaults are filled in, so it can override any column; an empty function leaves
  // the row valid.
  if (change) change(f);
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line + "\n";
}

// NAME.csv in folder with one picture of each kind; withTbi false leaves the .tbi out.
// With brokenRows, six more rows break one item rule each.
std::string make_package(const std::string& folder, const std::string& name, bool withTbi,
                         bool brokenRows = false) {
  // The pictures lie in a folder beside the CSV that has the same base name. A package is
  // therefore two things on disk, and moving it means moving both.
  const std::string pictures = folder + "/" + name;
  fs::create_directories(pictures + "/desc");
  // The item row names the picture either way, so leaving the file out yields a row that points at
  // nothing.
  if (withTbi) write_file(pictures + "/" + kTbi + ".tbi", test::jpeg_bytes(800, 800));
  write_file(pictures + "/desc/" + kDescFile, test::jpeg_bytes(750, 400));
  const std::string desc = pictures + "/desc/" + kDescFile;
  std::string lines = item_line(desc, kTbi);
  if (brokenRows) {
    const std::string truncated(32, 'b');
    const std::string empty(32, 'c');
    // Keeping only the first 3000 bytes cuts off the end of the JPEG, so the closing FF D9 is lost
    // while the start still reads as a picture.
    write_file(pictures + "/" + truncated + ".tbi",
               test::jpeg_bytes(1100, 1100, 4000).substr(0, 3000));
    write_file(pictures + "/" + empty + ".tbi", "");
    lines += item_line(desc, kTbi, [](auto& f) { f[0] = "\"\""; });
    lines += item_line(desc, kTbi, [](auto& f) { f[9] = "103"; });
    lines += item_line(desc, kTbi, [](auto& f) { f[7] = "25.00"; });
    // 26000 characters exceed the limit of 25000. This replaces the img tag too, so the row
    // contributes no description picture to the totals.
    lines += item_line(desc, kTbi, [](auto& f) { f[20] = "\"" + std::string(26000, 'd') + "\""; });
    lines += item_line(desc, truncated);
    lines += item_line(desc, empty);
  }
  const std::string csv = folder + "/" + name + ".csv";
  // The file is UCS-2 little endian behind an FF FE byte order mark. The header comes as GBK and
  // the rows as UTF-8, so the header is converted first and the joined text is then encoded once.
  write_file(csv, "\xFF\xFE" + utf8_to_ucs2le(gbk_to_utf8(package_csv_header_gbk()) + lines));
  return csv;
}

// Drives a real MainWindow on a test desktop. Message boxes are recorded in boxes_ and answered
// with OK, and file dialogs are answered from chosen_, so no test waits for a user. Tests set
// chosen_ before triggering a command and clear boxes_ between steps.
class PackageToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Job state and settings are global and outlast a single test, so each test starts by
    // resetting them.
    JobState.store(kJobIdle);
    settings_install(default_settings());
    window_ = std::make_unique<MainWindow>(desktop_);
    // The front end is given its window before it is registered globally, so code reaching it
    // through frontend() finds it complete.
    fe_.set_main_window(window_.get());
    set_frontend(&fe_);
    install_package_menu(window_.get());
    desktop_.onMessageBox = [this](const MessageBoxRequest& r) {
      boxes_.push_back(r);
      return MsgAnswer::kOk;
    };
    desktop_.onOpenDialog = [this](const SaveDialogRequest&, std::string* path) {
      // An empty chosen_ acts as a cancelled dialog: the path stays untouched and false is
      // returned.
      if (chosen_.empty()) return false;
      *path = chosen_;
      return true;
    };
    // The copied handler captures the same fixture, so later changes to chosen_ reach both
    // dialogs.
    desktop_.onSaveDialog = desktop_.onOpenDialog;
  }
  void TearDown() override {
    // Unregistered before the window goes, so the global front end can't be reached while it holds
    // a pointer to a destroyed window.
    set_frontend(nullptr);
    window_.reset();
    JobState.store(kJobIdle);
  }
  std::string log_text() const { return window_->ui()->logEdit->toPlainText().toStdString(); }

  // Declaration order matters: fe_ and window_ are built on desktop_, so it must come before them
  // and be destroyed after them.
  ScopedHome home_;
  test::TestDesktop desktop_;
  QtFrontend fe_{desktop_};
  std::unique_ptr<MainWindow> window_;
  std::vector<MessageBoxRequest> boxes_;
  std::string chosen_;
};

TEST_F(PackageToolsTest, MenuComesAfterTheOthersWithItsTwoEntries) {
  const QList<QAction*> entries = window_->ui()->menubar->actions();
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_EQ(entries.back()->text().toStdString(), "数据包");
  EXPECT_EQ(entries.front()->text().toStdString(), "快捷方式");
  EXPECT_EQ(check_package_action(window_.get())->text().toStdString(), "检查数据包…");
  EXPECT_EQ(relocate_package_action(window_.get())->text().toStdString(), "移动数据包…");
  // Disabled while a package job runs.
  JobState.store(kJobRunning);
  // The actions' enabled state is brought up to date when the menu is about to show. No menu is
  // opened here, so the signal is emitted by hand after each change of JobState.
  emit package_menu(window_.get())->aboutToShow();
  EXPECT_FALSE(check_package_action(window_.get())->isEnabled());
  JobState.store(kJobIdle);
  emit package_menu(window_.get())->aboutToShow();
  EXPECT_TRUE(relocate_package_action(window_.get())->isEnabled());
}

// "批量修改宝贝…": the rules dialog over the settings file; what OK saves is what the list
// shows, the first selected item's edits staying as they are.
TEST_F(PackageToolsTest, TheRulesEntrySavesRulesTheListShows) {
  auto* rules = window_->findChild<QAction*>(QStringLiteral("listingRulesAction"));
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->text().toStdString(), "批量修改宝贝…");
  const std::string settingsPath = home_.file("zuzi.json");
  ASSERT_TRUE(write_file(settingsPath, "{\"account1\": \"shop\"}\n"));
  // Installed again with the file's path, so that saving the rules writes to this file, which is
  // read back below.
  settings_install(default_settings(), settingsPath);
  window_->add_item_row(item_row_new("1", utf8_to_gbk("杯子").c_str(), "10.00"));
  window_->add_item_row(item_row_new("2", utf8_to_gbk("碗").c_str(), "20.00"));
  QAbstractItemModel* model = window_->ui()->itemList->model();
  // Edits the second item's price before any rule exists, so the doubling has a hand-made value it
  // must leave alone.
  ASSERT_TRUE(model->setData(model->index(1, 1), QStringLiteral("7"), Qt::EditRole));

  bool shown = false;
  // Queued before the command runs, because the dialog is modal and the call doesn't return until
  // it closes; the timer fires inside the dialog's own event loop.
  QTimer::singleShot(0, window_.get(), [&] {
    auto* dialog = qobject_cast<ListingRulesDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    shown = true;
    dialog->ui()->prefixEdit->setText(QStringLiteral("新"));
    dialog->ui()->priceGroup->setChecked(true);
    dialog->ui()->multiplySpin->setValue(2);
    dialog->ui()->okButton->click();
  });
  listing_rules_command(window_.get());
  // An ASSERT inside the lambda leaves only the lambda, so this flag is what stops the test if the
  // dialog wasn't found.
  ASSERT_TRUE(shown);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_NE(read_file(settingsPath).find("\"listingRules\""), std::string::npos);
  // The untouched first item takes both rules: the prefix is put before 杯子, and 10.00 × 2 shows as
  // 20.00. The edited price stays 7 and doesn't become 14.
  EXPECT_EQ(model->index(0, 0).data().toString().toStdString(), "新杯子");
  EXPECT_EQ(model->index(0, 1).data().toString().toStdString(), "20.00");
  EXPECT_EQ(model->index(1, 1).data().toString().toStdString(), "7");  // the edit stays
  // The installed rules and settings are global, so they are put back for the tests that follow.
  listing_rules_install(ListingRules());
  settings_install(default_settings());
}

// Each case builds a package, runs the check from the menu, and compares the box's icon and text
// as well as the log. In the broken case the totals count references per row: 1 + 6 rows give 7
// pictures, but only 6 description pictures, as the overlong description names none.
TEST_F(PackageToolsTest, CheckLogsFindingsAndSaysWhetherThePackageIsSound) {
  struct Case {
    const char* what;
    bool withTbi;
    bool brokenRows;
    MsgIcon icon;
    std::vector<std::string> inLog;
    std::string inBox;
  } cases[] = {
      {"sound",
       true,
       false,
       MsgIcon::kInformation,
       {"检查完毕：1 行宝贝，1 张图片，1 张描述图片，0 个问题"},
       "没有发现问题"},
      {"a missing .tbi",
       false,
       false,
       MsgIcon::kWarning,
       {"第 4 行，列 picture：缺少图片文件 包/" + kTbi + ".tbi"},
       "有问题"},
      {"six broken item rules",
       true,
       true,
       MsgIcon::kWarning,
       {"第 5 行，列 title：标题不能为空\n",
        "第 6 行，列 num（陶瓷马克杯）：应等于 SKU 数量之和 29，实为 103\n",
        "第 7 行，列 price（陶瓷马克杯）：价格应在 SKU 价格 19.90 到 19.90 之间，实为 25.00\n",
        "第 8 行，列 description（陶瓷马克杯）：描述应多于 5 个、少于 25000 个字符（UCS-2），实为 "
        "26000 个\n",
        "第 9 行，列 picture（陶瓷马克杯）：图片 包/" + std::string(32, 'b') +
            ".tbi：JPEG 图片不以 FF D9 结尾，不完整\n",
        "第 10 行，列 picture（陶瓷马克杯）：图片 包/" + std::string(32, 'c') +
            ".tbi：图片文件是空的（0 字节）\n",
        "检查完毕：7 行宝贝，7 张图片，6 张描述图片，6 个问题，其中 6 个宝贝导入时会被拒绝"},
       "其中 6 个宝贝导入时会被拒绝"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    window_->ui()->logEdit->clear();
    // A fresh home for each case, since all use the package name 包; otherwise the .tbi left by the
    // sound case would hide the missing one.
    ScopedHome home;
    chosen_ = make_package(home.path(), "包", c.withTbi, c.brokenRows);
    check_package_action(window_.get())->trigger();
    ASSERT_TRUE(test::wait_for([this] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_[0].icon, c.icon);
    EXPECT_NE(boxes_[0].text.find(c.inBox), std::string::npos) << boxes_[0].text;
    for (const std::string& line : c.inLog) {
      // Log lines are waited for separately, as the box's arrival doesn't prove they are already
      // in the widget.
      EXPECT_TRUE(test::wait_for([&] { return log_text().find(line) != std::string::npos; }))
          << line << "\n"
          << log_text();
    }
  }
}

// A package moved by hand is a finding that names its repair; the import folder is the
// move dialog's once it has been opened.
TEST_F(PackageToolsTest, CheckFindsAPackageMovedByHandWithTheMoveDialogsFolder) {
  const std::string written = make_package(home_.file("a"), "春季", true);
  fs::create_directories(home_.file("b"));
  // The CSV and its picture folder move together, but the description inside still holds the path
  // under a, which is what the check should find.
  fs::rename(written, home_.file("b/春季.csv"));
  fs::rename(home_.file("a/春季"), home_.file("b/春季"));
  chosen_ = home_.file("b/春季.csv");
  struct Case {
    const char* what;
    // The first case must run before any dialog exists. Later cases share one dialog, kept alive
    // after the loop for the repair.
    std::optional<std::string> dialogFolder;  // none: no dialog opened
    std::string inLog;
    std::string inBox;
  } cases[] = {
      {"moved by hand", std::nullopt,
       "修复：移动数据包…（数据包和新的位置都填 " + home_.file("b/春季.csv") + "）", "有问题"},
      {"for the dialog's folder", std::string("E:\\x"), "不在导入文件夹 E:\\x 下", "有问题"},
      {"a folder Windows refuses", std::string("E:\\a*b"), "", "importFolder"},
  };
  std::unique_ptr<RelocateDialog> dialog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    window_->ui()->logEdit->clear();
    if (c.dialogFolder) {
      if (!dialog) dialog = std::make_unique<RelocateDialog>(window_.get(), desktop_);
      dialog->ui()->importEdit->setText(QString::fromStdString(*c.dialogFolder));
    }
    check_package_action(window_.get())->trigger();
    ASSERT_TRUE(test::wait_for([this] { return !boxes_.empty(); }));
    EXPECT_NE(boxes_[0].text.find(c.inBox), std::string::npos) << boxes_[0].text;
    EXPECT_TRUE(test::wait_for([&] { return log_text().find(c.inLog) != std::string::npos; }))
        << log_text();
  }

  // Mended as the finding says: the package in both fields of the move dialog.
  bool finished = false;
  QObject::connect(dialog.get(), &RelocateDialog::moveFinished, [&](bool ok) {
    finished = true;
    EXPECT_TRUE(ok);
  });
  boxes_.clear();
  // Giving the same path as source and target leaves the files in place and rewrites only the
  // paths inside the CSV: here 1, the single description picture.
  dialog->ui()->packageEdit->setText(QString::fromStdString(chosen_));
  dialog->ui()->newEdit->setText(QString::fromStdString(chosen_));
  // Drops the refused folder left by the last case, which would otherwise apply to the move and to
  // the check after it.
  dialog->ui()->importEdit->clear();
  dialog->ui()->moveButton->click();
  ASSERT_TRUE(test::wait_for([&] { return finished; }));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("改写了 1 个图片路径"), std::string::npos) << boxes_[0].text;
  boxes_.clear();
  check_package_action(window_.get())->trigger();
  ASSERT_TRUE(test::wait_for([this] { return !boxes_.empty(); }));
  EXPECT_NE(boxes_[0].text.find("没有发现问题"), std::string::npos) << boxes_[0].text;
}

TEST_F(PackageToolsTest, MoveDialogRunsOnItsThreadWithItsControlsDisabled) {
  Settings s = default_settings();
  s.importFolder = "D:\\包";
  settings_install(s);

  // The menu entry opens the dialog with the import folder from the settings.
  RelocateDialog* opened = nullptr;
  // Polls every 10 ms for a visible move dialog and rejects it, so the test goes on whether or not
  // the menu command blocks while the dialog is open.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* shown = window_->findChild<RelocateDialog*>();
    if (shown != nullptr && shown->isVisible()) {
      opened = shown;
      closer.stop();
      shown->reject();
    }
  });
  closer.start(10);
  relocate_package_action(window_.get())->trigger();
  ASSERT_TRUE(test::wait_for([&] { return opened != nullptr && !opened->isVisible(); }));
  EXPECT_EQ(opened->ui()->importEdit->text().toStdString(), "D:\\包");

  // The cases depend on their order: the first creates b/夏季.csv, which the third then finds
  // occupied.
  struct Case {
    const char* what;
    std::string to;  // under the home folder
    std::string importFolder;
    bool ok;
    std::string inBox;
  } cases[] = {
      {"moved for the Windows folder", "b/夏季.csv", "D:\\包", true, "数据包已移动到"},
      {"a relative import folder", "c/x.csv", "pkgs", false, "importFolder"},
      {"onto an existing package", "b/夏季.csv", "", false, "已经存在"},
  };
  RelocateDialog dialog(window_.get(), desktop_);
  const std::string from = make_package(home_.path(), "春季", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    int finished = 0;
    bool okSeen = false;
    // The lambda refers to this pass's finished and okSeen while the dialog outlives them, so
    // every way to the next pass must disconnect it.
    QMetaObject::Connection link =
        QObject::connect(&dialog, &RelocateDialog::moveFinished, [&](bool ok) {
          ++finished;
          okSeen = ok;
        });
    // The first case moves the original package away, so the relative-folder case starts from its
    // new place. The third needs a separate source, 秋季 under d, to collide with it.
    const std::string source = c.ok ? from : home_.file("b/夏季.csv");
    if (!c.ok && c.to == "b/夏季.csv") make_package(home_.file("d"), "秋季", true);
    dialog.ui()->packageEdit->setText(
        QString::fromStdString(c.to == "b/夏季.csv" && !c.ok ? home_.file("d/秋季.csv") : source));
    dialog.ui()->newEdit->setText(QString::fromStdString(home_.file(c.to)));
    dialog.ui()->importEdit->setText(QString::fromStdString(c.importFolder));
    dialog.ui()->moveButton->click();
    if (c.importFolder == "pkgs") {
      // Refused before any work: no thread, the controls stay enabled.
      EXPECT_FALSE(dialog.running());
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_NE(boxes_[0].text.find(c.inBox), std::string::npos) << boxes_[0].text;
      QObject::disconnect(link);
      continue;
    }
    // Checked straight after the click, before waiting, while the move still counts as running.
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(dialog.ui()->moveButton->isEnabled());
    EXPECT_FALSE(dialog.ui()->packageEdit->isEnabled());
    ASSERT_TRUE(test::wait_for([&] { return finished == 1; }));
    QObject::disconnect(link);
    EXPECT_EQ(okSeen, c.ok);
    EXPECT_TRUE(dialog.ui()->moveButton->isEnabled());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].text.find(c.inBox), std::string::npos) << boxes_[0].text;
  }
  // The move's lines reached the activity log; the package lies at its new place.
  EXPECT_TRUE(
      test::wait_for([&] { return log_text().find("正在移动数据包") != std::string::npos; }));
  EXPECT_TRUE(fs::exists(home_.file("b/夏季/" + kTbi + ".tbi")));
  EXPECT_FALSE(fs::exists(from));
  // The refused move left its source where it was.
  EXPECT_TRUE(fs::exists(home_.file("d/秋季.csv")));
  // Skips the two bytes of the byte order mark before decoding.
  const std::string text = ucs2le_to_utf8(read_file(home_.file("b/夏季.csv")).substr(2));
  // The description now holds the Windows path, made of the import folder D:\包, the new package
  // name and desc, with backslashes, although the files lie under the test's home folder.
  EXPECT_NE(text.find("D:\\包\\夏季\\desc\\" + kDescFile), std::string::npos);
}

// The move dialog offers the package last made (its save dialog answered) or moved,
// and after a move the package's new place.
TEST_F(PackageToolsTest, TheMoveDialogOffersTheLastPackage) {
  const std::string made = make_package(home_.path(), "春季", true);
  // Replaces the fixture's handler, so the save dialog answers with the finished package.
  desktop_.onSaveDialog = [&](const SaveDialogRequest&, std::string* path) {
    *path = made;
    return true;
  };
  std::string chosen;
  // Answering the save dialog through the front end is enough to have the path remembered; the
  // dialog must be constructed afterwards to pick it up.
  ASSERT_TRUE(frontend()->save_file_dialog(Owner::kMainWindow, "淘宝数据包(CSV) 保存到...",
                                           "csv文件", "*.csv", "csv", &chosen));
  RelocateDialog dialog(window_.get(), desktop_);
  EXPECT_EQ(dialog.ui()->packageEdit->text().toStdString(), made);

  // Given without an extension on purpose: the expected path below shows the move adding .csv.
  const std::string moved = home_.file("e/夏季");
  dialog.ui()->newEdit->setText(QString::fromStdString(moved));
  dialog.ui()->importEdit->clear();
  bool finished = false;
  QObject::connect(&dialog, &RelocateDialog::moveFinished, [&](bool ok) {
    EXPECT_TRUE(ok);
    finished = true;
  });
  dialog.ui()->moveButton->click();
  ASSERT_TRUE(test::wait_for([&] { return finished; }));
  EXPECT_EQ(dialog.ui()->packageEdit->text().toStdString(), moved + ".csv");
  EXPECT_EQ(dialog.ui()->newEdit->text().toStdString(), "");
  // A second dialog starts with the same path, so the last package is remembered outside any one
  // dialog.
  RelocateDialog next(window_.get(), desktop_);
  EXPECT_EQ(next.ui()->packageEdit->text().toStdString(), moved + ".csv");
}

}  // namespace
}  // namespace zuzi
