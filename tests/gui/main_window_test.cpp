#include "gui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/job_state.h"
#include "core/process.h"
#include "core/settings.h"
#include "gui/item_list_model.h"
#include "gui/qt_app.h"
#include "gui/qt_frontend.h"
#include "items/cache_store.h"
#include "items/item_loading_worker.h"
#include "package/download_worker.h"
#include "package/listing_rules.h"
#include "startup/shell.h"
#include "startup/startup.h"
#include "support/named_picture.h"
#include "support/picture_bytes.h"
#include "support/qt/test_app.h"
#include "support/qt/test_desktop.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"
#include "support/service_process.h"
#include "ui_main_window.h"
#include "util/text.h"

// ZUZI_NEEDS_SERVICE: one test runs a package job of sample items behind the window.

namespace zuzi {
namespace {

namespace fs = std::filesystem;
const bool kQtApp = test::use_qt_test_app();

std::string text_of(const QString& s) { return s.toStdString(); }

// A window with its frontend installed; message boxes, save questions, the shell and
// the end of the program are answered and recorded here instead of by a person.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes_.clear();
    answers_.clear();
    onBox_ = nullptr;
    saves_.clear();
    savePath_.reset();
    shell_.clear();
    ends_.clear();
    jobsStarted_.store(0);
    JobState.store(kJobIdle);
    generateOnStop.store(0);
    exitAfterJob.store(0);
    loadState.store(0);
    settings_install(default_settings());
    jobBody_ = nullptr;
    window_ = std::make_unique<MainWindow>(
        desktop_, [this](const PackageJobRequest& request, PackageJobEvents* events) {
          if (jobBody_) {
            jobBody_(request, events);
          } else {
            jobsStarted_.fetch_add(1);
          }
        });
    fe_.set_main_window(window_.get());
    set_frontend(&fe_);
    desktop_.onMessageBox = [this](const MessageBoxRequest& r) {
      boxes_.push_back(r);
      if (onBox_) onBox_(r);
      if (answers_.empty())
        return r.buttons == MsgButtons::kOk ? MsgAnswer::kOk : MsgAnswer::kCancel;
      MsgAnswer a = answers_.front();
      answers_.pop_front();
      return a;
    };
    desktop_.onSaveDialog = [this](const SaveDialogRequest& r, std::string* path) {
      saves_.push_back(r);
      if (!savePath_) return false;
      *path = *savePath_;
      return true;
    };
    desktop_.onShell = [this](const std::string& what, const std::string& argument) {
      shell_.push_back(what + " " + argument);
      return true;
    };
    desktop_.onEnd = [this](int code) { ends_.push_back(code); };
    ui_ = window_->ui();
  }

  void TearDown() override {
    download_worker_release();
    set_frontend(nullptr);
    window_.reset();
    JobState.store(kJobIdle);
    generateOnStop.store(0);
    exitAfterJob.store(0);
  }

  // Rows with ids 1..n ("title i", "i.00"), as the item loading worker lists them.
  void add_rows(int n) {
    for (int i = 1; i <= n; ++i) {
      const std::string id = std::to_string(i);
      window_->add_item_row(
          item_row_new(id.c_str(), ("title " + id).c_str(), (id + ".00").c_str()));
    }
    window_->update_item_count_text();
    window_->update_command_states();
  }

  QString cell_text(int row, int column) const {
    return ui_->itemList->model()->index(row, column).data().toString();
  }

  void select_rows(const std::vector<int>& rows) {
    ui_->itemList->clearSelection();
    for (int r : rows) {
      ui_->itemList->selectionModel()->select(
          ui_->itemList->model()->index(r, 0),
          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  std::vector<std::string> listed_ids() const {
    std::vector<std::string> ids;
    for (int r = 0; r < window_->row_count(); ++r) ids.push_back(window_->item_row_at(r)->numId);
    return ids;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const QStringList all = ui_->logEdit->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : all) {
      if (!line.isEmpty()) lines.push_back(text_of(line.mid(9)));  // after "HH:MM:SS "
    }
    return lines;
  }

  // Menu commands run from the event loop once the menu has returned.
  static void trigger(QAction* action) {
    action->trigger();
    QCoreApplication::processEvents();
  }

  // A click on a section of the list's header, as the mouse makes it.
  void click_header(int section) {
    QHeaderView* header = ui_->itemList->horizontalHeader();
    QWidget* viewport = header->viewport();
    const QPointF at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                     header->height() / 2);
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QCoreApplication::sendEvent(viewport, &release);
  }

  void send_key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
  }

  ScopedHome home_;
  test::TestDesktop desktop_;
  QtFrontend fe_{desktop_};
  std::function<void(const PackageJobRequest&, PackageJobEvents*)> jobBody_;
  std::unique_ptr<MainWindow> window_;
  Ui::MainWindow* ui_ = nullptr;
  std::vector<MessageBoxRequest> boxes_;
  std::deque<MsgAnswer> answers_;
  std::function<void(const MessageBoxRequest&)> onBox_;
  std::vector<SaveDialogRequest> saves_;
  std::optional<std::string> savePath_;
  std::vector<std::string> shell_;
  std::vector<int> ends_;
  std::atomic<int> jobsStarted_{0};
};

// ---- layout -----------------------------------------------------------------------------

TEST_F(MainWindowTest, ControlsSitAtTheirPositionsWithTheirTexts) {
  struct Control {
    QWidget* widget;
    QRect geometry;
    const char* text;
    bool enabled;
  };
  const std::vector<Control> controls = {
      {ui_->itemList, {6, 10, 598, 264}, "", true},
      {ui_->addItemsButton, {610, 10, 130, 25}, "添加宝贝", true},
      {ui_->addCategoryButton, {610, 45, 130, 25}, "添加宝贝分类", false},
      {ui_->selectAllButton, {610, 109, 130, 25}, "全选", false},
      {ui_->invertSelectionButton, {610, 144, 130, 25}, "反选", false},
      {ui_->deleteSelectedButton, {610, 179, 130, 25}, "删除选中的宝贝", false},
      {ui_->exportAddressesButton, {610, 214, 130, 25}, "导出宝贝地址", false},
      {ui_->clearItemsButton, {610, 249, 130, 25}, "清空宝贝", false},
      {ui_->settingsGroup, {6, 287, 598, 56}, "设置", true},
      {ui_->optionsPanel, {10, 15, 578, 26}, "", true},
      {ui_->propertiesCheck, {1, 9, 95, 20}, "下载宝贝属性", true},
      {ui_->skuImagesCheck, {133, 9, 95, 20}, "下载规格图片", true},
      {ui_->mobileDescCheck, {267, 9, 138, 20}, "下载手机端宝贝描述", true},
      {ui_->removeLinksCheck, {438, 9, 136, 20}, "删除宝贝描述中链接", true},
      {ui_->generateButton, {610, 292, 130, 51}, "生成淘宝数据包(CSV)", false},
      {ui_->pauseButton, {610, 292, 62, 51}, "暂停", true},
      {ui_->stopButton, {678, 292, 62, 51}, "停止", true},
      {ui_->progressBar, {6, 360, 733, 21}, "", true},
      {ui_->logEdit, {6, 392, 733, 140}, "", true},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(text_of(c.widget->objectName()));
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.widget->isEnabled(), c.enabled);
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) text = button->text();
    if (auto* group = qobject_cast<QGroupBox*>(c.widget)) text = group->title();
    EXPECT_EQ(text_of(text), c.text);
    if (auto* box = qobject_cast<QCheckBox*>(c.widget)) {
      EXPECT_TRUE(box->isChecked());
    }
  }
  EXPECT_TRUE(ui_->pauseButton->isHidden());
  EXPECT_TRUE(ui_->stopButton->isHidden());
  EXPECT_FALSE(ui_->generateButton->isHidden());

  // The client area of 747 x 560 below the menu bar, the status bar at its foot, at
  // the window's smallest size.
  window_->show();
  EXPECT_EQ(window_->size(), window_->minimumSize());
  EXPECT_EQ(ui_->centralwidget->width(), 747);
  EXPECT_EQ(ui_->centralwidget->height() + ui_->statusBar->height(), 560);
  EXPECT_EQ(ui_->statusBar->geometry().bottom(), window_->height() - 1);
  EXPECT_EQ(text_of(window_->windowTitle()), "Zovovoduvadurova");
  EXPECT_EQ(window_->font().pixelSize(), 12);

  std::vector<std::string> menu;
  for (QAction* a : ui_->menubar->actions()) menu.push_back(text_of(a->text()));
  EXPECT_THAT(menu, ::testing::ElementsAre("快捷方式", "关于软件", "官方网站", "使用帮助"));

  // Three columns and 19-pixel rows.
  QTableView* list = ui_->itemList;
  QAbstractItemModel* model = list->model();
  ASSERT_EQ(model->columnCount(), 3);
  EXPECT_EQ(text_of(model->headerData(0, Qt::Horizontal).toString()), "宝贝标题");
  EXPECT_EQ(text_of(model->headerData(1, Qt::Horizontal).toString()), "价格");
  EXPECT_EQ(text_of(model->headerData(2, Qt::Horizontal).toString()), "状态");
  EXPECT_EQ(list->columnWidth(0), 413);
  EXPECT_EQ(list->columnWidth(1), 76);
  EXPECT_EQ(list->columnWidth(2), 68);
  add_rows(2);
  EXPECT_EQ(list->rowHeight(1), 19);
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(model->index(0, 2).data(Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignCenter));
  EXPECT_EQ(text_of(model->index(1, 0).data().toString()), "title 2");
  EXPECT_EQ(text_of(model->index(1, 0).data(Qt::ToolTipRole).toString()), "title 2");
  EXPECT_EQ(text_of(model->index(1, 1).data().toString()), "2.00");
  EXPECT_EQ(text_of(window_->status_part0_text()), "2 个宝贝");
}

// ---- command states -----------------------------------------------------------------------

// A larger window gives its extra width to the list, the settings group, the progress
// bar and the log, the buttons keeping to the list's right edge; its extra height two
// thirds to the list and one third to the log. Smaller than the designed size it
// cannot be.
TEST_F(MainWindowTest, TheWindowGrowsWithTheList) {
  struct Case {
    const char* name;
    QSize extra;  // beyond the smallest size
    int wider;
    int listTaller;
    int logTaller;
  };
  const std::vector<Case> cases = {
      {"smallest", {0, 0}, 0, 0, 0},
      {"wider", {253, 0}, 253, 0, 0},
      {"taller", {0, 301}, 0, 200, 101},
      {"both", {533, 464}, 533, 309, 155},
      {"smaller than designed", {-100, -50}, 0, 0, 0},
  };
  EXPECT_TRUE(window_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_GT(window_->maximumWidth(), 4000);
  window_->show();
  const QSize smallest = window_->minimumSize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->resize(smallest + c.extra);
    QCoreApplication::processEvents();
    const int w = c.wider;
    const int h = c.listTaller;
    EXPECT_EQ(ui_->itemList->geometry(), QRect(6, 10, 598 + w, 264 + h));
    EXPECT_EQ(ui_->addItemsButton->geometry(), QRect(610 + w, 10, 130, 25));
    EXPECT_EQ(ui_->clearItemsButton->geometry(), QRect(610 + w, 249, 130, 25));
    EXPECT_EQ(ui_->settingsGroup->geometry(), QRect(6, 287 + h, 598 + w, 56));
    EXPECT_EQ(ui_->optionsPanel->geometry(), QRect(10, 15, 578, 26));
    EXPECT_EQ(ui_->generateButton->geometry(), QRect(610 + w, 292 + h, 130, 51));
    EXPECT_EQ(ui_->pauseButton->geometry(), QRect(610 + w, 292 + h, 62, 51));
    EXPECT_EQ(ui_->stopButton->geometry(), QRect(678 + w, 292 + h, 62, 51));
    EXPECT_EQ(ui_->progressBar->geometry(), QRect(6, 360 + h, 733 + w, 21));
    EXPECT_EQ(ui_->logEdit->geometry(), QRect(6, 392 + h, 733 + w, 140 + c.logTaller));
    EXPECT_EQ(ui_->statusBar->geometry().bottom(), window_->height() - 1);
  }
}

TEST_F(MainWindowTest, CommandStatesFollowRowsSelectionAndJobState) {
  // Order: add, category, select all, invert, delete, export, clear, generate, options.
  using States = std::vector<int>;
  struct Case {
    const char* name;
    int rows;
    std::vector<int> selected;
    int jobState;
    States expected;
    const char* part1;
  };
  const std::vector<Case> cases = {
      {"no rows", 0, {}, kJobIdle, {1, 0, 0, 0, 0, 0, 0, 0, 1}, ""},
      {"rows, no selection", 3, {}, kJobIdle, {1, 0, 1, 0, 0, 1, 1, 1, 1}, ""},
      {"some selected", 3, {0, 2}, kJobIdle, {1, 0, 1, 1, 1, 1, 1, 1, 1}, "选中 2 个宝贝"},
      {"all selected", 3, {0, 1, 2}, kJobIdle, {1, 0, 0, 1, 1, 1, 1, 1, 1}, "选中 3 个宝贝"},
      {"running", 3, {1}, kJobRunning, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "选中 1 个宝贝"},
      // Paused and Stopping leave the buttons as they were (here: as Running left them).
      {"paused", 3, {1}, kJobPaused, {0, 0, 0, 0, 0, 0, 0, 0, 0}, "选中 1 个宝贝"},
      {"stopping", 3, {}, kJobStopping, {0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    add_rows(c.rows);
    select_rows(c.selected);
    if (c.jobState == kJobPaused || c.jobState == kJobStopping) {
      JobState.store(kJobRunning);
      window_->update_command_states();
    }
    JobState.store(c.jobState);
    window_->update_command_states();
    States states;
    for (QWidget* w : std::vector<QWidget*>{ui_->addItemsButton, ui_->addCategoryButton,
                                            ui_->selectAllButton, ui_->invertSelectionButton,
                                            ui_->deleteSelectedButton, ui_->exportAddressesButton,
                                            ui_->clearItemsButton, ui_->generateButton}) {
      states.push_back(w->isEnabled() ? 1 : 0);
    }
    int options = 0;
    for (QCheckBox* box :
         {ui_->propertiesCheck, ui_->skuImagesCheck, ui_->mobileDescCheck, ui_->removeLinksCheck}) {
      options += box->isEnabled() ? 1 : 0;
    }
    EXPECT_TRUE(options == 0 || options == 4);
    states.push_back(options == 4 ? 1 : 0);
    EXPECT_EQ(states, c.expected);
    EXPECT_EQ(text_of(window_->status_part1_text()), c.part1);
  }
  // A paused job after an idle list keeps the idle states.
  TearDown();
  SetUp();
  add_rows(2);
  JobState.store(kJobPaused);
  window_->update_command_states();
  EXPECT_TRUE(ui_->generateButton->isEnabled());
  EXPECT_TRUE(ui_->addItemsButton->isEnabled());
}

TEST_F(MainWindowTest, TheCategoryButtonWaitsForItsDialog) {
  EXPECT_FALSE(ui_->addCategoryButton->isEnabled());
  int opened = 0;
  window_->set_add_category_handler([&] { ++opened; });
  EXPECT_TRUE(ui_->addCategoryButton->isEnabled());
  ui_->addCategoryButton->click();
  EXPECT_EQ(opened, 1);
}

// ---- list commands ----------------------------------------------------------------------

TEST_F(MainWindowTest, InvertDeleteAndClearKeepTheOrder) {
  add_rows(5);
  select_rows({1, 3});
  ui_->invertSelectionButton->click();
  EXPECT_EQ(window_->selected_count(), 3);
  EXPECT_EQ(window_->first_selected_row(), 0);
  ui_->deleteSelectedButton->click();
  EXPECT_THAT(listed_ids(), ::testing::ElementsAre("2", "4"));
  EXPECT_EQ(text_of(window_->status_part0_text()), "2 个宝贝");
  EXPECT_EQ(text_of(window_->status_part1_text()), "");

  // Everything selected: the list is emptied at once.
  ui_->selectAllButton->click();
  EXPECT_EQ(window_->selected_count(), 2);
  EXPECT_FALSE(ui_->selectAllButton->isEnabled());
  ui_->deleteSelectedButton->click();
  EXPECT_EQ(window_->row_count(), 0);
  EXPECT_EQ(text_of(window_->status_part0_text()), "0 个宝贝");
  EXPECT_FALSE(ui_->generateButton->isEnabled());

  add_rows(3);
  ui_->clearItemsButton->click();
  EXPECT_EQ(window_->row_count(), 0);
  EXPECT_EQ(text_of(window_->status_part0_text()), "0 个宝贝");
  EXPECT_FALSE(ui_->clearItemsButton->isEnabled());
}

TEST_F(MainWindowTest, CtrlAAndDeleteKeys) {
  // Ctrl+A in an empty list selects nothing.
  send_key(ui_->itemList, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(window_->selected_count(), 0);

  add_rows(4);
  send_key(ui_->itemList, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(window_->selected_count(), 4);
  EXPECT_EQ(text_of(window_->status_part1_text()), "选中 4 个宝贝");

  window_->log_line(QStringLiteral("第一行"));
  window_->log_line(QStringLiteral("第二行"));
  send_key(ui_->logEdit, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(ui_->logEdit->textCursor().selectedText().size(), ui_->logEdit->toPlainText().size());

  // Delete is refused while a job runs, is paused or is stopping.
  for (int state : {kJobRunning, kJobPaused, kJobStopping}) {
    JobState.store(state);
    select_rows({0});
    send_key(ui_->itemList, Qt::Key_Delete);
    EXPECT_EQ(window_->row_count(), 4) << state;
  }
  JobState.store(kJobIdle);
  select_rows({0, 2});
  send_key(ui_->itemList, Qt::Key_Delete);
  EXPECT_THAT(listed_ids(), ::testing::ElementsAre("2", "4"));
  // The keypad's Del key comes with the keypad modifier and deletes the same way.
  select_rows({0});
  send_key(ui_->itemList, Qt::Key_Delete, Qt::KeypadModifier);
  EXPECT_THAT(listed_ids(), ::testing::ElementsAre("4"));
}

// A header click sorts the rows shown: titles in Chinese order, prices as numbers. The
// model keeps the order the rows were added in, which the workers' indexes and the
// package follow; the sort holds while rows are added; no sorting while a job runs.
TEST_F(MainWindowTest, AHeaderClickSortsTheRowsShown) {
  struct Row {
    const char* title;
    const char* price;
  };
  const std::vector<Row> rows = {{"张家口特产", "100.00"}, {"阿胶糕", "9.50"}, {"北京烤鸭", "20"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    window_->add_item_row(
        item_row_new(id.c_str(), utf8_to_gbk(rows[i].title).c_str(), rows[i].price));
  }
  window_->update_command_states();
  window_->show();
  auto shown = [this](int column) {
    std::vector<std::string> texts;
    for (int r = 0; r < ui_->itemList->model()->rowCount(); ++r) {
      texts.push_back(text_of(cell_text(r, column)));
    }
    return texts;
  };
  struct Click {
    const char* name;
    int section;
    std::vector<std::string> prices;  // as shown afterwards
  };
  const std::vector<Click> clicks = {
      {"unsorted at first", -1, {"100.00", "9.50", "20"}},
      {"price", 1, {"9.50", "20", "100.00"}},
      {"price again: descending", 1, {"100.00", "20", "9.50"}},
      {"title in Chinese order: a, bei, zhang", 0, {"9.50", "20", "100.00"}},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.name);
    if (c.section >= 0) click_header(c.section);
    EXPECT_EQ(shown(1), c.prices);
    EXPECT_THAT(listed_ids(), ::testing::ElementsAre("1", "2", "3"));
  }

  // Added rows take their place in the sort: bai between a and bei.
  window_->add_item_row(item_row_new("4", utf8_to_gbk("白茶").c_str(), "5"));
  EXPECT_EQ(shown(1), (std::vector<std::string>{"9.50", "5", "20", "100.00"}));
  EXPECT_THAT(listed_ids(), ::testing::ElementsAre("1", "2", "3", "4"));

  // The selection is of the rows shown; commands act on the model's rows.
  select_rows({1});
  EXPECT_EQ(window_->first_selected_row(), 3);
  ui_->deleteSelectedButton->click();
  EXPECT_THAT(listed_ids(), ::testing::ElementsAre("1", "2", "3"));

  // Sorted by state (all empty: the model's order). While a job runs a click changes
  // nothing, and neither do the states it sets; once it has ended the sort holds again.
  click_header(2);
  EXPECT_EQ(shown(1), (std::vector<std::string>{"100.00", "9.50", "20"}));
  JobState.store(kJobRunning);
  window_->update_command_states();
  window_->job_item_started(0);
  EXPECT_EQ(shown(1), (std::vector<std::string>{"100.00", "9.50", "20"}));
  click_header(1);
  EXPECT_EQ(shown(1), (std::vector<std::string>{"100.00", "9.50", "20"}));
  JobState.store(kJobIdle);
  window_->update_command_states();
  EXPECT_EQ(shown(1), (std::vector<std::string>{"9.50", "20", "100.00"}));
  click_header(1);
  EXPECT_EQ(shown(1), (std::vector<std::string>{"9.50", "20", "100.00"}));
  click_header(1);
  EXPECT_EQ(shown(1), (std::vector<std::string>{"100.00", "20", "9.50"}));
}

// The count in the status bar follows the rows as they come, before the loading
// worker's own count update.
TEST_F(MainWindowTest, TheStatusBarCountsTheRowsShown) {
  window_->add_item_row(item_row_new("1", "a", "1"));
  EXPECT_EQ(text_of(window_->status_part0_text()), "1 个宝贝");
  window_->add_item_rows({item_row_new("2", "b", "2"), item_row_new("3", "c", "3")});
  EXPECT_EQ(text_of(window_->status_part0_text()), "3 个宝贝");
  select_rows({0});
  ui_->deleteSelectedButton->click();
  EXPECT_EQ(text_of(window_->status_part0_text()), "2 个宝贝");
}

// Tab leaves the list for the buttons and goes through the window from top left to
// bottom right; Home and End go to the first and last item; the commands' keys are in
// their tooltips, their texts unchanged.
TEST_F(MainWindowTest, TheKeyboardReachesEveryControl) {
  add_rows(5);
  window_->show();
  window_->activateWindow();
  QApplication::setActiveWindow(window_.get());
  QTableView* list = ui_->itemList;
  EXPECT_FALSE(list->tabKeyNavigation());
  std::vector<std::string> order;
  QWidget* w = list;
  for (int i = 0; i < 20; ++i) {
    order.push_back(text_of(w->objectName()));
    w = w->nextInFocusChain();
    while (w != list && (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
      w = w->nextInFocusChain();
    if (w == list) break;
  }
  EXPECT_THAT(order, ::testing::ElementsAre("itemList", "addItemsButton", "addCategoryButton",
                                            "selectAllButton", "invertSelectionButton",
                                            "deleteSelectedButton", "exportAddressesButton",
                                            "clearItemsButton", "propertiesCheck", "skuImagesCheck",
                                            "mobileDescCheck", "removeLinksCheck", "generateButton",
                                            "pauseButton", "stopButton", "logEdit"));
  list->setFocus();
  send_key(list, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ui_->addItemsButton);

  list->selectionModel()->setCurrentIndex(
      list->model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  send_key(list, Qt::Key_End);
  EXPECT_EQ(list->currentIndex().row(), 4);
  EXPECT_EQ(window_->selected_count(), 1);
  EXPECT_EQ(window_->first_selected_row(), 4);
  send_key(list, Qt::Key_Home);
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_EQ(window_->first_selected_row(), 0);

  struct Command {
    QPushButton* button;
    const char* text;
    const char* keys;
  };
  const std::vector<Command> commands = {
      {ui_->addItemsButton, "添加宝贝", "Ctrl+N"},
      {ui_->addCategoryButton, "添加宝贝分类", "Ctrl+Shift+N"},
      {ui_->selectAllButton, "全选", "Ctrl+A"},
      {ui_->invertSelectionButton, "反选", "Ctrl+I"},
      {ui_->deleteSelectedButton, "删除选中的宝贝", "Delete"},
      {ui_->exportAddressesButton, "导出宝贝地址", "Ctrl+E"},
      {ui_->clearItemsButton, "清空宝贝", "Ctrl+Shift+Del"},
      {ui_->generateButton, "生成淘宝数据包(CSV)", "Ctrl+G"},
      {ui_->pauseButton, "暂停", "Ctrl+P"},
      {ui_->stopButton, "停止", "Ctrl+T"},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of(c.button->text()), c.text);
    EXPECT_EQ(text_of(c.button->toolTip()), c.keys);
  }
  EXPECT_EQ(ui_->addItemsButton->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
}

TEST_F(MainWindowTest, ExportWritesTheAddressesWithoutAFinalLineBreak) {
  add_rows(3);
  const std::string path = home_.file("addresses.txt");

  // Cancelled: nothing written or logged.
  ui_->exportAddressesButton->click();
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].title, "宝贝地址保存到...");
  EXPECT_EQ(saves_[0].filter, "文本文件 (*.txt)");
  EXPECT_EQ(saves_[0].defaultExt, "txt");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(log_lines().empty());

  savePath_ = path;
  ui_->exportAddressesButton->click();
  EXPECT_EQ(read_file(path),
            "http://item.taobao.com/item.htm?id=1\r\nhttp://item.taobao.com/item.htm?id=2\r\n"
            "http://item.taobao.com/item.htm?id=3");
  EXPECT_THAT(log_lines(), ::testing::ElementsAre("宝贝地址已保存到 " + path));
  EXPECT_TRUE(boxes_.empty());

  // A file that cannot be opened (a folder of that name).
  savePath_ = home_.path();
  ui_->exportAddressesButton->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "fopen() error!");
  EXPECT_EQ(boxes_[0].caption, "错误");
  EXPECT_EQ(boxes_[0].icon, MsgIcon::kError);
  EXPECT_EQ(log_lines().size(), 1u);

  // A full disk: an error, not the saved line.
  savePath_ = "/dev/full";
  ui_->exportAddressesButton->click();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "保存宝贝地址时出错: /dev/full");
  EXPECT_EQ(boxes_[1].caption, "错误");
  EXPECT_EQ(log_lines().size(), 1u);
}

// F2 or Enter on a title or price edits it in place; what is typed is checked; an edited
// cell shows in bold, the others as the listing rules make them; nothing is editable
// while a job runs.
TEST_F(MainWindowTest, TitlesAndPricesAreEditedInPlace) {
  add_rows(2);
  QTableView* list = ui_->itemList;
  QAbstractItemModel* model = list->model();
  struct Case {
    const char* name;
    int column;
    QString typed;
    bool accepted;
    const char* shown;  // the cell afterwards
  };
  const std::vector<Case> cases = {
      {"a price with one decimal", 1, QStringLiteral("12.5"), true, "12.5"},
      {"a price of nought", 1, QStringLiteral("0"), false, "12.5"},
      {"three decimals", 1, QStringLiteral("1.234"), false, "12.5"},
      {"not a number", 1, QStringLiteral("abc"), false, "12.5"},
      {"30 Chinese characters", 0, QString(30, QChar(0x676f)), true, nullptr},
      {"31 Chinese characters", 0, QString(31, QChar(0x676f)), false, nullptr},
      {"a short title", 0, QStringLiteral("我的杯子"), true, "我的杯子"},
      {"an emptied title", 0, QString(), false, "我的杯子"},
      {"a tab before the title", 0, QStringLiteral("\t我的杯子"), false, "我的杯子"},
      {"a line break in the title", 0, QStringLiteral("我的\n杯子"), false, "我的杯子"},
      {"a price over the marketplace's limit", 1, QStringLiteral("100000000.01"), false, "12.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QModelIndex cell = model->index(0, c.column);
    EXPECT_TRUE(model->flags(cell) & Qt::ItemIsEditable);
    EXPECT_EQ(model->setData(cell, c.typed, Qt::EditRole), c.accepted);
    if (c.shown != nullptr) {
      EXPECT_EQ(text_of(cell.data().toString()), c.shown);
    }
  }
  EXPECT_TRUE(model->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model->flags(model->index(0, 2)) & Qt::ItemIsEditable);
  const ItemRow* row = window_->item_row_at(0);
  EXPECT_STREQ(row->editedPrice, "12.5");
  EXPECT_STREQ(row->title, "title 1");  // the marketplace's title stays

  // The rules show in the cells no edit covers.
  ListingRules doubled;
  std::string error;
  ASSERT_TRUE(listing_rules_parse(R"({"price": {"multiply": 2}, "title": {"prefix": "新"}})", "r",
                                  "", &doubled, &error))
      << error;
  window_->model()->set_rules(doubled);
  EXPECT_EQ(text_of(model->index(0, 1).data().toString()), "12.5");
  EXPECT_EQ(text_of(model->index(1, 1).data().toString()), "4.00");
  EXPECT_EQ(text_of(model->index(1, 0).data().toString()), "新title 2");
  window_->model()->set_rules(ListingRules());

  // Enter opens the editor on the current cell; typing and Enter commit it.
  list->setCurrentIndex(model->index(1, 1));
  list->setFocus();
  send_key(list, Qt::Key_Return);
  auto* editor = list->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("8.80"));
  send_key(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(text_of(model->index(1, 1).data().toString()), "8.80");

  // F2 on a title, everything deleted, Enter: the title stays as it was.
  list->setCurrentIndex(model->index(1, 0));
  send_key(list, Qt::Key_F2);
  editor = list->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  send_key(editor, Qt::Key_Delete);
  EXPECT_EQ(editor->text(), QString());
  send_key(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(text_of(model->index(1, 0).data().toString()), "title 2");
  EXPECT_FALSE(window_->item_row_at(1)->hasEditedTitle);

  JobState.store(kJobRunning);
  EXPECT_FALSE(model->flags(model->index(1, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model->setData(model->index(1, 0), QStringLiteral("x"), Qt::EditRole));
  JobState.store(kJobIdle);
}

TEST_F(MainWindowTest, DoubleClickOpensTheFirstSelectedItemPage) {
  add_rows(3);
  window_->open_selected_item_page();
  EXPECT_TRUE(shell_.empty());
  select_rows({2, 1});
  emit ui_->itemList->doubleClicked(ui_->itemList->model()->index(2, 0));
  EXPECT_THAT(shell_, ::testing::ElementsAre("open_url http://item.taobao.com/item.htm?id=2"));
}

// ---- log and status bar -------------------------------------------------------------------

TEST_F(MainWindowTest, LogLinesAndTheCharacterLimit) {
  window_->log_line(QString());
  window_->log_line(QStringLiteral("两行\r\n第二行"));
  const QString text = ui_->logEdit->toPlainText();
  const QStringList lines = text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4);  // three lines and the empty one after the last line end
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d $")).match(lines[0]).hasMatch());
  EXPECT_EQ(text_of(lines[1].mid(9)), "两行");
  EXPECT_EQ(text_of(lines[2]), "第二行");
  EXPECT_EQ(window_->log_length(), 11 + (9 + 7 + 2));  // "\r\n" inside counts two

  // A log at 131072 - 1023 characters or more is emptied before the next line.
  struct Case {
    int length;
    bool emptied;
  };
  for (const Case c : {Case{130048, false}, Case{130049, true}, Case{131000, true}}) {
    SCOPED_TRACE(c.length);
    ui_->logEdit->clear();
    TearDown();
    SetUp();
    // One line of L characters counts L + 11: time, blank and "\r\n".
    window_->log_line(QString(c.length - 11, QLatin1Char('x')));
    ASSERT_EQ(window_->log_length(), c.length);
    window_->log_line(QStringLiteral("next"));
    EXPECT_EQ(log_lines().size(), c.emptied ? 1u : 2u);
    EXPECT_EQ(log_lines().back(), "next");
  }
}

TEST_F(MainWindowTest, ProgressBarRange) {
  window_->set_progress_range(24);
  window_->set_progress_pos(5);
  EXPECT_EQ(ui_->progressBar->maximum(), 24);
  EXPECT_EQ(ui_->progressBar->value(), 5);
  window_->set_progress_range(0);  // never the endless busy bar
  EXPECT_GT(ui_->progressBar->maximum(), 0);
}

// ---- job commands ----------------------------------------------------------------------

TEST_F(MainWindowTest, GeneratePauseContinueAndStop) {
  add_rows(2);
  // The save question comes first: cancelled, no job starts.
  ui_->generateButton->click();
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].title, "淘宝数据包(CSV) 保存到...");
  EXPECT_EQ(jobsStarted_.load(), 0);
  EXPECT_TRUE(ui_->generateButton->isEnabled());
  savePath_ = home_.file("pack");
  ui_->generateButton->click();
  EXPECT_TRUE(test::wait_for([this] { return jobsStarted_.load() == 1; }));
  EXPECT_FALSE(ui_->generateButton->isEnabled());
  EXPECT_TRUE(ui_->pauseButton->isEnabled());
  EXPECT_TRUE(ui_->stopButton->isEnabled());

  // The worker shows its buttons and runs.
  window_->show_job_buttons(true);
  JobState.store(kJobRunning);
  ui_->pauseButton->click();
  EXPECT_EQ(JobState.load(), kJobPaused);
  EXPECT_TRUE(download_worker_held());
  EXPECT_EQ(text_of(ui_->pauseButton->text()), "继续");
  ui_->pauseButton->click();
  EXPECT_EQ(JobState.load(), kJobRunning);
  EXPECT_FALSE(download_worker_held());
  EXPECT_EQ(text_of(ui_->pauseButton->text()), "暂停");
  EXPECT_THAT(log_lines(), ::testing::ElementsAre("任务已暂停！", "任务已继续执行！"));
  EXPECT_TRUE(ui_->pauseButton->isEnabled());

  // Stop: Cancel changes nothing; Yes stops with a package.
  answers_ = {MsgAnswer::kCancel, MsgAnswer::kYes};
  ui_->stopButton->click();
  EXPECT_EQ(JobState.load(), kJobRunning);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "确认");
  EXPECT_EQ(boxes_[0].buttons, MsgButtons::kYesNoCancel);
  EXPECT_EQ(boxes_[0].icon, MsgIcon::kQuestion);
  ui_->stopButton->click();
  EXPECT_EQ(JobState.load(), kJobStopping);
  EXPECT_EQ(generateOnStop.load(), 1);
  EXPECT_FALSE(ui_->pauseButton->isEnabled());
  EXPECT_FALSE(ui_->stopButton->isEnabled());
  EXPECT_TRUE(ends_.empty());
}

// The real workers behind the window: items loaded from the sample service, then a
// package job through the window's buttons, its questions answered through the hooks.
TEST_F(MainWindowTest, APackageJobRunsBehindTheWindow) {
  std::string error;
  ASSERT_EQ(core_startup("", &error), kStartupOk) << error;
  test::ServiceProcess service(test::sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  Settings s = default_settings();
  s.itemServiceUrl = service.url("/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}");
  s.placeholderImageUrl = service.url("/site/img/placeholder.jpg");
  settings_install(s);

  // Two items, loaded by the item loading worker on its own thread.
  PtrList* ids = ptr_list_new(128, 8);
  for (const char* id : {"610000000001", "610000000002"}) ptr_list_append(ids, strdup(id));
  std::atomic<bool> loaded{false};
  std::thread loader([&] {
    item_loading_worker(ids, Owner::kItemDialog);
    loaded.store(true);
  });
  EXPECT_TRUE(test::wait_for([&] { return loaded.load(); }));
  loader.join();
  ASSERT_EQ(window_->row_count(), 2);
  EXPECT_EQ(text_of(window_->status_part0_text()), "2 个宝贝");
  ASSERT_TRUE(ui_->generateButton->isEnabled());
  // The seller's edit of the first item's title and price goes into the package.
  QAbstractItemModel* model = ui_->itemList->model();
  ASSERT_TRUE(model->setData(model->index(0, 0), QStringLiteral("我的杯子"), Qt::EditRole));
  ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("12.34"), Qt::EditRole));

  std::atomic<bool> jobEnded{false};
  jobBody_ = [&jobEnded](const PackageJobRequest& request, PackageJobEvents* events) {
    run_download_job(request, events);
    jobEnded.store(true);
  };
  savePath_ = home_.file("pack");
  answers_ = {MsgAnswer::kNo};  // do not open the folder
  std::optional<bool> closableAtTheEnd;
  bool jobButtonsShown = false;
  onBox_ = [&](const MessageBoxRequest&) {
    closableAtTheEnd = window_->close_enabled();
    jobButtonsShown = !ui_->pauseButton->isHidden() && ui_->generateButton->isHidden();
  };
  ui_->generateButton->click();
  EXPECT_TRUE(test::wait_for([&] { return jobEnded.load(); }, std::chrono::milliseconds(120000)));

  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].title, "淘宝数据包(CSV) 保存到...");
  EXPECT_EQ(saves_[0].filter, "csv文件 (*.csv)");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "完成");
  EXPECT_EQ(closableAtTheEnd, std::optional<bool>(false));
  EXPECT_TRUE(jobButtonsShown);
  EXPECT_TRUE(shell_.empty());
  EXPECT_TRUE(fs::is_regular_file(home_.file("pack.csv")));
  EXPECT_TRUE(fs::is_directory(home_.file("pack/desc")));
  const std::string csv = read_file(home_.file("pack.csv"));
  const QString csvText = QString::fromUtf16(reinterpret_cast<const char16_t*>(csv.data()),
                                             static_cast<qsizetype>(csv.size() / 2));
  EXPECT_TRUE(csvText.contains(QStringLiteral("\"我的杯子\"\t")));
  EXPECT_TRUE(csvText.contains(QStringLiteral("\t12.34\t")));
  const std::vector<std::string> log = log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "淘宝数据包已生成，存放在 " + home_.file("pack.csv")),
            log.end());
  // Back to idle: the rows keep what the job made of them, the bar at 0, the window
  // closable, buttons swapped.
  EXPECT_EQ(text_of(cell_text(0, 2)), "完成");
  EXPECT_EQ(text_of(cell_text(1, 2)), "图片失败 1 张");
  EXPECT_EQ(ui_->progressBar->value(), 0);
  EXPECT_TRUE(window_->close_enabled());
  EXPECT_TRUE(ui_->pauseButton->isHidden());
  EXPECT_TRUE(ui_->generateButton->isEnabled());
  EXPECT_TRUE(ends_.empty());
  cache_close();
}

// What a job made of each item stays in its row; the closing box counts the package's
// items, the failed pictures and the refused items; the stop question holds the job, and
// 取消 lets it go on.
TEST_F(MainWindowTest, RowsKeepTheJobsResultsAndTheStopQuestionHoldsTheJob) {
  std::string error;
  ASSERT_EQ(core_startup("", &error), kStartupOk) << error;
  // The first item's first picture waits until the test lets it go (at the latest as
  // the test ends, before the server goes).
  std::promise<void> letGo;
  const std::shared_future<void> held = letGo.get_future().share();
  std::once_flag once;
  const auto release = [&] { std::call_once(once, [&] { letGo.set_value(); }); };
  test::ScriptedServer pictures;
  const std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&letGo,
                                                                       [&](void*) { release(); });
  ASSERT_TRUE(pictures.ok()) << pictures.error();
  auto reply = [](const std::string& status, const std::string& body) {
    return test::Reply::whole("HTTP/1.1 " + status + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  pictures.set_handler([&](const test::Request& request) {
    if (request.target == "/held.jpg") held.wait_for(std::chrono::seconds(60));
    if (request.target == "/gone.jpg") return reply("404 Not Found", "");
    if (request.target == "/rule.bmp") return reply("200 OK", test::bmp_bytes(40, 30));
    return reply("200 OK", test::named_jpeg(request.target));
  });

  struct Item {
    const char* id;
    std::vector<std::string> pictures;
    const char* state;
  };
  const std::vector<Item> items = {
      {"9001", {"/held.jpg", "/a.jpg"}, "完成"},
      {"9002", {"/b.jpg", "/gone.jpg"}, "图片失败 1 张"},
      {"9003", {"/rule.bmp"}, "需修改"},
  };
  for (const Item& item : items) {
    CacheItemValues v;
    v.numId = item.id;
    v.title = utf8_to_gbk("杯子 ") + item.id;
    v.price = "10.00";
    v.num = 5;
    v.description = "<p>" + utf8_to_gbk("好杯子，质量很好，欢迎选购。") + "</p>";
    for (const std::string& p : item.pictures) v.picture += pictures.url(p) + ";";
    v.atTime = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(cache_insert_item(v), CacheInsertResult::kStored);
    window_->add_item_row(item_row_new(item.id, v.title.c_str(), v.price.c_str()));
  }
  window_->update_command_states();

  std::atomic<bool> jobEnded{false};
  jobBody_ = [&jobEnded](const PackageJobRequest& request, PackageJobEvents* events) {
    run_download_job(request, events);
    jobEnded.store(true);
  };
  savePath_ = home_.file("held");
  answers_ = {MsgAnswer::kCancel, MsgAnswer::kNo};  // go on; do not open the folder
  ui_->generateButton->click();
  // The window answers the job's reads meanwhile: its loop must run.
  ASSERT_TRUE(test::wait_for([&] { return pictures.request_count() >= 1; }));
  ASSERT_TRUE(test::wait_for([&] { return JobState.load() == kJobRunning; }));

  // While the question is open the picture arrives, and the job holds at its next
  // check point instead of going on.
  std::optional<bool> heldWhileAsked;
  bool endedWhileAsked = true;
  onBox_ = [&](const MessageBoxRequest& box) {
    if (box.caption != "确认") return;
    release();
    heldWhileAsked = download_worker_await_parked(std::chrono::seconds(60));
    endedWhileAsked = jobEnded.load();
  };
  ui_->stopButton->click();
  EXPECT_EQ(heldWhileAsked, std::optional<bool>(true));
  EXPECT_FALSE(endedWhileAsked);
  EXPECT_EQ(JobState.load(), kJobRunning);
  EXPECT_TRUE(test::wait_for([&] { return jobEnded.load(); }, std::chrono::milliseconds(120000)));

  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].caption, "确认");
  EXPECT_EQ(boxes_[1].caption, "完成");
  EXPECT_EQ(boxes_[1].text,
            "淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？\n\n"
            "共 3 个宝贝写入数据包，1 张图片下载失败，1 个宝贝导入时会被拒绝（详见日志）。");
  for (size_t r = 0; r < items.size(); ++r) {
    SCOPED_TRACE(items[r].id);
    EXPECT_EQ(text_of(cell_text(static_cast<int>(r), 2)), items[r].state);
  }
  // The tooltips name the failed picture and the finding.
  auto tooltip = [this](int row) {
    return text_of(
        window_->model()->data(window_->model()->index(row, 2), Qt::ToolTipRole).toString());
  };
  EXPECT_EQ(tooltip(0), "");
  EXPECT_NE(tooltip(1).find(pictures.url("/gone.jpg")), std::string::npos) << tooltip(1);
  EXPECT_NE(tooltip(2).find("BMP"), std::string::npos) << tooltip(2);
  // The bar and the status bar told the counts; the bar is back at 0.
  EXPECT_EQ(ui_->progressBar->value(), 0);
  EXPECT_EQ(text_of(window_->progress_text()), "3/3");
  EXPECT_NE(text_of(window_->job_status_text()).find("已完成 3 个宝贝，图片失败 1 张，用时 "),
            std::string::npos);

  // An edit clears that row's result; the next job clears them all.
  QAbstractItemModel* model = ui_->itemList->model();
  ASSERT_TRUE(model->setData(model->index(2, 1), QStringLiteral("12.34"), Qt::EditRole));
  EXPECT_EQ(text_of(cell_text(2, 2)), "");
  EXPECT_EQ(text_of(cell_text(1, 2)), "图片失败 1 张");
  window_->job_started(3);
  EXPECT_EQ(text_of(cell_text(1, 2)), "");
  cache_close();
}

// ---- closing --------------------------------------------------------------------------------

TEST_F(MainWindowTest, ClosingFollowsTheJobState) {
  struct Case {
    const char* name;
    int state;
    std::optional<MsgAnswer> answer;  // the stop question's answer; none: not asked
    int stateDuringQuestion;          // what the worker does meanwhile (-1: nothing)
    std::vector<int> ends;
    int stateAfter;
    int generate;
    int exitAfter;
    bool closeEnabled;
  };
  const std::vector<Case> cases = {
      {"idle", kJobIdle, std::nullopt, -1, {0}, kJobIdle, 0, 0, true},
      {"running, cancel", kJobRunning, MsgAnswer::kCancel, -1, {}, kJobRunning, 0, 0, true},
      {"running, yes", kJobRunning, MsgAnswer::kYes, -1, {}, kJobStopping, 1, 1, false},
      {"running, no", kJobRunning, MsgAnswer::kNo, -1, {}, kJobStopping, 0, 1, false},
      {"paused, cancel", kJobPaused, MsgAnswer::kCancel, -1, {}, kJobPaused, 0, 0, true},
      {"paused, yes", kJobPaused, MsgAnswer::kYes, -1, {}, kJobStopping, 1, 1, false},
      // The job ended while the question was open: the program ends whatever the answer.
      {"running, job ended meanwhile",
       kJobRunning,
       MsgAnswer::kCancel,
       kJobIdle,
       {0},
       kJobIdle,
       0,
       0,
       true},
      // The worker stopped itself meanwhile: it is left to finish the package and end.
      {"running, worker stopping meanwhile",
       kJobRunning,
       MsgAnswer::kCancel,
       kJobStopping,
       {},
       kJobStopping,
       0,
       1,
       false},
      // Stopping: no question; the worker writes the package, then ends the program.
      {"stopping", kJobStopping, std::nullopt, -1, {}, kJobStopping, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    add_rows(1);
    window_->show();
    JobState.store(c.state);
    if (c.state == kJobPaused) {
      download_worker_hold();
      window_->set_pause_button_text(QStringLiteral("继续"));
    }
    if (c.answer) answers_.push_back(*c.answer);
    if (c.stateDuringQuestion >= 0) {
      const int during = c.stateDuringQuestion;
      onBox_ = [during](const MessageBoxRequest&) { JobState.store(during); };
    }
    window_->close();
    EXPECT_EQ(boxes_.size(), c.answer ? 1u : 0u);
    if (!boxes_.empty()) {
      EXPECT_EQ(boxes_[0].caption, "确认");
      EXPECT_EQ(boxes_[0].owner, Owner::kMainWindow);
    }
    EXPECT_EQ(ends_, c.ends);
    EXPECT_EQ(JobState.load(), c.stateAfter);
    EXPECT_EQ(generateOnStop.load(), c.generate);
    EXPECT_EQ(exitAfterJob.load(), c.exitAfter);
    EXPECT_EQ(window_->close_enabled(), c.closeEnabled);
    if (c.state == kJobPaused && c.stateAfter == kJobStopping) {
      EXPECT_FALSE(download_worker_held());
      EXPECT_EQ(text_of(ui_->pauseButton->text()), "暂停");
    }
    // A window that cannot be closed ignores further requests.
    if (!c.closeEnabled) {
      const size_t boxes = boxes_.size();
      window_->close();
      EXPECT_EQ(boxes_.size(), boxes);
      EXPECT_EQ(ends_, c.ends);
    }
  }
}

// ---- menu and shell ---------------------------------------------------------------------

TEST_F(MainWindowTest, MenuEntries) {
  Settings s = default_settings();
  s.siteUrl = "http://maker.example.test/";
  s.usageHelpUrl = "http://maker.example.test/help";
  settings_install(s);
  trigger(ui_->aboutAction);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "关于");
  EXPECT_EQ(boxes_[0].icon, MsgIcon::kInformation);
  EXPECT_EQ(boxes_[0].text,
            "Zovovoduvadurova V3.5\n\n\n复制淘宝、天猫宝贝生成淘宝数据包(CSV)。\n\n"
            "支持下载宝贝主图, 宝贝属性, 规格图片, 宝贝描述, 描述图片, 无线详情等。\n\n\n官网："
            "http://maker.example.test/");
  trigger(ui_->siteAction);
  trigger(ui_->helpAction);
  EXPECT_THAT(shell_, ::testing::ElementsAre("open_url http://maker.example.test/",
                                             "open_url http://maker.example.test/help"));
}

TEST_F(MainWindowTest, DesktopShortcutCommand) {
  const std::string desktop = desktop_folder();
  EXPECT_EQ(desktop.rfind(test::qt_test_root() + "/home", 0), 0u) << desktop;
  std::error_code ec;
  fs::remove_all(desktop, ec);

  // No desktop folder: the launcher cannot be written.
  trigger(ui_->shortcutAction);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "在桌面上创建快捷方式失败");
  EXPECT_EQ(boxes_[0].icon, MsgIcon::kError);

  fs::create_directories(desktop);
  trigger(ui_->shortcutAction);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "在桌面上成功创建了一个快捷方式");
  EXPECT_EQ(boxes_[1].caption, "提示");
  EXPECT_EQ(boxes_[1].icon, MsgIcon::kInformation);
  const std::string launcher = read_file(desktop + "/zuzi.desktop");
  EXPECT_THAT(launcher, ::testing::HasSubstr("Type=Application\n"));
  EXPECT_THAT(launcher,
              ::testing::HasSubstr("Exec=\"" +
                                   QCoreApplication::applicationFilePath().toStdString() + "\"\n"));
  EXPECT_THAT(launcher, ::testing::HasSubstr("Icon=" + program_icon_path() + "\n"));
  fs::remove_all(desktop, ec);
}

// ---- the frontend ---------------------------------------------------------------------------

TEST_F(MainWindowTest, FrontendCallsFromAWorkerRunOnTheGuiThreadAndWait) {
  std::atomic<bool> done{false};
  std::vector<std::string> seen;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      fe_.add_item_row(item_row_new(std::to_string(100 + i).c_str(), "t", "1"));
      // Each call has run when it returns: the row is there at once.
      ItemRow row;
      seen.push_back(fe_.item_row_at(i, &row) ? row.numId : "");
    }
    fe_.update_item_count_text();
    fe_.set_status_part1("添加宝贝: 50/50...");
    fe_.log_line("来自工作线程");
    // Those three are posted, and shown with what follows them a moment later.
    fe_.drain();
    done.store(true);
  });
  EXPECT_TRUE(test::wait_for([&] { return done.load(); }));
  worker.join();
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_EQ(seen[0], "100");
  EXPECT_EQ(seen[49], "149");
  EXPECT_EQ(text_of(window_->status_part0_text()), "50 个宝贝");
  EXPECT_EQ(text_of(window_->status_part1_text()), "添加宝贝: 50/50...");
  EXPECT_THAT(log_lines(), ::testing::ElementsAre("来自工作线程"));
}

// A busy job's log lines, row marks and progress reach the window gathered, a few times
// a second, not one change at a time: the window leaves the processor to the job. The
// bar still tells the last count when the completion box is up.
TEST_F(MainWindowTest, ABusyJobIsShownGatheredNotOneChangeAtATime) {
  constexpr int kItems = 100;
  for (int i = 0; i < kItems; ++i) {
    fe_.add_item_row(item_row_new(std::to_string(100 + i).c_str(), "t", "1"));
  }
  fe_.update_command_states();
  fe_.drain();
  ASSERT_TRUE(ui_->generateButton->isEnabled());
  int logChanges = 0;
  int barChanges = 0;
  QObject::connect(ui_->logEdit->document(), &QTextDocument::contentsChange,
                   [&](int, int, int) { ++logChanges; });
  QObject::connect(ui_->progressBar, &QProgressBar::valueChanged, [&](int) { ++barChanges; });
  std::atomic<bool> jobEnded{false};
  jobBody_ = [&](const PackageJobRequest& request, PackageJobEvents* events) {
    events->job_started(kItems);
    for (int i = 0; i < kItems; ++i) {
      events->item_started(i);
      events->log_line("第 " + std::to_string(i + 1) + " 个宝贝");
      ItemReport report;
      report.index = i;
      report.done = true;
      events->item_ended(report);
      // Paced as a job goes, over a fifth of a second or more.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DownloadJobResult result;
    result.end = DownloadJobEnd::kPackageWritten;
    result.csvWritten = true;
    result.csvPath = request.savePath;
    result.itemsDone = kItems;
    result.linesWritten = kItems;
    events->package_writing();
    events->job_ended(result);
    jobEnded.store(true);
  };
  savePath_ = home_.file("pack.csv");
  answers_ = {MsgAnswer::kNo};
  std::string barAtTheBox;
  onBox_ = [&](const MessageBoxRequest&) { barAtTheBox = text_of(ui_->progressBar->text()); };
  ui_->generateButton->click();
  ASSERT_TRUE(test::wait_for([&] { return jobEnded.load(); }));

  const std::vector<std::string> log = log_lines();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.rfind("第 ", 0) == 0; }),
            kItems);
  EXPECT_LT(logChanges, 20);
  EXPECT_LT(barChanges, 20);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(barAtTheBox, "100/100");
  EXPECT_EQ(text_of(cell_text(kItems - 1, 2)), "完成");
}

// The real message box: the buttons carry the labels a Chinese system gives them, and
// the desktop shortcut offer relabels two of them.
TEST_F(MainWindowTest, MessageBoxButtonsAndTheShortcutOffer) {
  desktop_.onMessageBox = nullptr;
  struct Case {
    const char* name;
    std::vector<std::string> expectedLabels;
    const char* press;
    MsgAnswer expected;
  };
  auto press_in_box = [](const std::string& label, std::vector<std::string>* labels) {
    QTimer::singleShot(0, [label, labels] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      for (QAbstractButton* b : box->buttons()) labels->push_back(text_of(b->text()));
      for (QAbstractButton* b : box->buttons()) {
        if (text_of(b->text()) == label) b->click();
      }
    });
  };
  std::vector<std::string> labels;
  press_in_box("否(&N)", &labels);
  EXPECT_EQ(fe_.message_box(Owner::kMainWindow, "q", "确认", MsgButtons::kYesNoCancel,
                            MsgIcon::kQuestion),
            MsgAnswer::kNo);
  EXPECT_THAT(labels, ::testing::UnorderedElementsAre("是(&Y)", "否(&N)", "取消"));
  labels.clear();
  press_in_box("确定", &labels);
  EXPECT_EQ(fe_.message_box(Owner::kNone, "t", "提示", MsgButtons::kOk, MsgIcon::kError),
            MsgAnswer::kOk);
  EXPECT_THAT(labels, ::testing::ElementsAre("确定"));

  // The offer: "不用再提示" writes the marker and the offer does not come again.
  const std::string marker = no_shortcut_marker_path();
  labels.clear();
  press_in_box("不用再提示", &labels);
  offer_desktop_shortcut(window_.get(), &fe_);
  EXPECT_THAT(labels, ::testing::UnorderedElementsAre("是(&Y)", "不用再提示", "否(&N)"));
  EXPECT_TRUE(fs::exists(marker));
  labels.clear();
  offer_desktop_shortcut(window_.get(), &fe_);  // no box: nothing would answer it
  EXPECT_TRUE(labels.empty());

  // "否(&N)" leaves no marker; the offer comes again next time.
  fs::remove(marker);
  press_in_box("否(&N)", &labels);
  offer_desktop_shortcut(window_.get(), &fe_);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(desktop_shortcut_path()));
}

TEST_F(MainWindowTest, TheShortcutOfferIsSkippedWhenTheLauncherExists) {
  const std::string desktop = desktop_folder();
  fs::create_directories(desktop);
  ASSERT_TRUE(write_file(desktop_shortcut_path(), "[Desktop Entry]\n"));
  offer_desktop_shortcut(window_.get(), &fe_);
  EXPECT_TRUE(boxes_.empty());
  std::error_code ec;
  fs::remove_all(desktop, ec);
  answers_ = {MsgAnswer::kYes};
  fs::create_directories(desktop);
  offer_desktop_shortcut(window_.get(), &fe_);
  ASSERT_EQ(boxes_.size(), 2u);  // the offer, then the success of the shortcut command
  EXPECT_EQ(boxes_[0].text, "需要在电脑桌面创建一个软件打开的快捷方式吗？");
  EXPECT_EQ(boxes_[0].caption, "询问");
  EXPECT_EQ(boxes_[0].labels.no, "不用再提示");
  EXPECT_EQ(boxes_[0].labels.cancel, "否(&N)");
  EXPECT_TRUE(fs::exists(desktop_shortcut_path()));
  fs::remove_all(desktop, ec);
}

}  // namespace
}  // namespace zuzi
