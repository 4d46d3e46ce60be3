/*
 * Drives the dialog that takes pasted item addresses and hands their ids to a worker. The fixture
 * installs a frontend over a test desktop that records message boxes and end codes, and a starter
 * function that records the ids in place of a real worker. The tests press the button, then check
 * the shared loadState, the recorded boxes and the started ids; closing is driven by a
 * notification code that reaches the dialog through the frontend. The last test swaps in the real
 * worker and follows the items to the main window's rows.
 */
#include "gui/item_address_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/job_state.h"
#include "core/settings.h"
#include "gui/main_window.h"
#include "gui/qt_frontend.h"
#include "items/cache_store.h"
#include "items/item_loading_worker.h"
#include "support/qt/test_app.h"
#include "support/qt/test_desktop.h"
#include "support/scoped_home.h"
#include "support/service_process.h"
#include "ui_item_address_dialog.h"
#include "ui_main_window.h"
#include "util/socket_pool.h"

// ZUZI_NEEDS_SERVICE: the last test loads items from the sample service.

namespace zuzi {
namespace {

// Runs during static initialization, because a fixture builds widgets and the application has to
// be set up before the first of them.
const bool kQtApp = test::use_qt_test_app();

std::string text_of(const QString& s) { return s.toStdString(); }

// Ids are consecutive, so they are all distinct and none is lost to duplicate removal:
// addresses(2000000, 1000) ends with 2000999. Each address is on a line of its own.
std::string addresses(int first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "https://item.taobao.com/item.htm?id=" + std::to_string(first + i) + "\n";
  }
  return text;
}

// The order of the members matters: fe_ is built on desktop_, and both are declared before
// window_, so they outlive the widgets that use them.
class ItemAddressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadState.store(0);
    JobState.store(kJobIdle);
    settings_install(default_settings());
    window_ = std::make_unique<MainWindow>(desktop_);
    fe_.set_main_window(window_.get());
    // The lambda looks up starter_ at the time of the call, not now. That is why starter_ may be
    // set further down, and why a test may replace it after the dialog exists.
    dialog_ = new ItemAddressDialog(window_.get(), desktop_,
                                    [this](PtrList* ids) { return starter_(ids); });
    fe_.set_dialog(Owner::kItemDialog, dialog_,
                   [this](int code) { dialog_->worker_finished(code); });
    set_frontend(&fe_);
    // Each box is recorded and answered at once, so a test never waits for a click and can check
    // text, icon and owner afterwards.
    desktop_.onMessageBox = [this](const MessageBoxRequest& r) {
      boxes_.push_back(r);
      return MsgAnswer::kOk;
    };
    desktop_.onEnd = [this](int code) { ends_.push_back(code); };
    // The ids are copied into strings before the list is freed, so a test can still read them
    // after the start.
    starter_ = [this](PtrList* ids) {
      started_.emplace_back();
      for (int i = 0; i < ids->count; ++i) {
        started_.back().push_back(static_cast<const char*>(ptr_list_get(ids, i)));
      }
      // A started worker owns the list; a refused start leaves it to the dialog.
      if (startSucceeds_) ptr_list_free(ids, 1);
      return startSucceeds_;
    };
    ui_ = dialog_->ui();
  }

  void TearDown() override {
    // The frontend pointer is global while fe_ belongs to this fixture, so it is cleared before
    // the window and fe_ go away.
    set_frontend(nullptr);
    window_.reset();  // the dialog with it
    loadState.store(0);
  }

  void paste(const std::string& text) {
    ui_->addressEdit->setPlainText(QString::fromStdString(text));
  }

  ScopedHome home_;
  test::TestDesktop desktop_;
  QtFrontend fe_{desktop_};
  std::function<bool(PtrList*)> starter_;
  std::unique_ptr<MainWindow> window_;
  // Not owned here: window_ is the parent and deletes the dialog, so this pointer and ui_ are dead
  // once window_ is reset.
  ItemAddressDialog* dialog_ = nullptr;
  Ui::ItemAddressDialog* ui_ = nullptr;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<int> ends_;
  std::vector<std::vector<std::string>> started_;
  // Set to false, the starter refuses and leaves the id list unfreed, as a worker that could not
  // start would.
  bool startSucceeds_ = true;
};

TEST_F(ItemAddressDialogTest, LayoutAndResetState) {
  EXPECT_EQ(text_of(dialog_->windowTitle()), "添加宝贝");
  EXPECT_EQ(dialog_->size(), QSize(554, 286));
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
  EXPECT_FALSE(dialog_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(ui_->promptLabel->geometry(), QRect(14, 15, 518, 17));
  EXPECT_EQ(text_of(ui_->promptLabel->text()), "输入宝贝地址，一行一个：");
  EXPECT_EQ(ui_->addressEdit->geometry(), QRect(14, 44, 518, 156));
  EXPECT_EQ(ui_->addressEdit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(ui_->addressEdit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(ui_->addButton->geometry(), QRect(205, 218, 138, 25));
  EXPECT_EQ(text_of(ui_->addButton->text()), "添加到宝贝列表");
  // The reset box holds ten line ends rather than nothing. They count as blank input, like the
  // white space case in the next test.
  EXPECT_EQ(text_of(ui_->addressEdit->toPlainText()), std::string(10, '\n'));

  // Whatever an earlier use left, the next opening starts from the reset state.
  paste("http://item.taobao.com/item.htm?id=1");
  ui_->addButton->setEnabled(false);
  ui_->addButton->setText(QStringLiteral("停止"));
  // 2 is the state after a stop request, the one in which the button is disabled; reset() has to
  // bring it back to 0 or the next opening could not start.
  loadState.store(2);
  dialog_->reset();
  EXPECT_EQ(loadState.load(), 0);
  EXPECT_EQ(text_of(ui_->addressEdit->toPlainText()), std::string(10, '\n'));
  EXPECT_EQ(text_of(ui_->addButton->text()), "添加到宝贝列表");
  EXPECT_TRUE(ui_->addButton->isEnabled());
}

TEST_F(ItemAddressDialogTest, RefusedInputShowsItsMessageAndStartsNothing) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // One more than the limit, and all distinct. Repeats would not do, since they are dropped: the
  // next test pastes 1002 addresses with 1000 distinct ids and is accepted.
  std::string over = addresses(1000000, 1001);
  // Blank input and input without a usable address get different messages. The .net case has a
  // correct path and id, so only its host can be the reason for the refusal.
  const std::vector<Case> cases = {
      {"nothing", "", "请输入宝贝地址"},
      {"blanks and line ends", " \t\r\n\n  \n", "请输入宝贝地址"},
      {"no item address", "http://example.test/item.htm?id=12\nhello", "请输入正确的宝贝地址"},
      {"a host on another top-level domain", "http://item.taobao.net/item.htm?id=12",
       "请输入正确的宝贝地址"},
      {"1001 items", over, "一次最多可以添加1000个宝贝。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    paste(c.text);
    dialog_->press_button();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, c.message);
    EXPECT_EQ(boxes_[0].caption, "提示");
    EXPECT_EQ(boxes_[0].icon, MsgIcon::kWarning);
    EXPECT_EQ(boxes_[0].buttons, MsgButtons::kOk);
    EXPECT_EQ(boxes_[0].owner, Owner::kItemDialog);
    // started_ is not cleared between cases, so a start in one case would also fail the cases
    // after it.
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(loadState.load(), 0);
    EXPECT_EQ(text_of(ui_->addButton->text()), "添加到宝贝列表");
    EXPECT_TRUE(dialog_->close_enabled());
  }
}

TEST_F(ItemAddressDialogTest, TheWholeTextIsReadAndRepeatsAreDropped) {
  // 1000 distinct items, well past the first 8191 bytes of the box, and repeats on both
  // marketplaces' address forms.
  std::string text = addresses(2000000, 1000) + "https://detail.tmall.com/item.htm?id=2000000\n" +
                     "https://ITEM.TAOBAO.COM/item.htm?id=1&item_num_id=2000999\n";
  // Each generated line takes 44 bytes, so the text is over 44000 bytes long and a read cut at
  // 8191 would lose most of the items.
  ASSERT_GT(text.size(), 8192u);
  paste(text);
  dialog_->press_button();
  EXPECT_TRUE(boxes_.empty());
  ASSERT_EQ(started_.size(), 1u);
  // The last pasted line carries both id=1 and item_num_id=2000999 and has to count as 2000999.
  // Taking id=1 would make 1001 distinct items and bring up the limit message instead. Its upper
  // case host must match as well.
  ASSERT_EQ(started_[0].size(), 1000u);
  // The first occurrence of an id sets its place, so the repeats at the end of the text do not
  // move 2000000 or 2000999.
  EXPECT_EQ(started_[0].front(), "2000000");
  EXPECT_EQ(started_[0].back(), "2000999");
}

TEST_F(ItemAddressDialogTest, AddStopAndStopRequestedStates) {
  paste(
      "https://item.taobao.com/item.htm?id=610000000001\n"
      "http://item.taobao.com/item.htm?id=610000000002");
  dialog_->press_button();
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_THAT(started_[0], ::testing::ElementsAre("610000000001", "610000000002"));
  // Loading: the button stops, the dialog cannot be closed.
  EXPECT_EQ(loadState.load(), 1);
  EXPECT_EQ(text_of(ui_->addButton->text()), "停止");
  EXPECT_TRUE(ui_->addButton->isEnabled());
  EXPECT_FALSE(dialog_->close_enabled());

  // The same button starts and stops, depending on loadState: the first press takes it from 0 to
  // 1, this one from 1 to 2, and in state 2 a press changes nothing. No worker reports back here,
  // so the state stays at 2 until TearDown.
  dialog_->press_button();  // stop requested
  EXPECT_EQ(loadState.load(), 2);
  EXPECT_FALSE(ui_->addButton->isEnabled());
  dialog_->press_button();  // nothing more
  EXPECT_EQ(loadState.load(), 2);
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(ItemAddressDialogTest, TheDialogIsModalAndClosesOnTheWorkersNotification) {
  struct Case {
    const char* name;
    int code;
  };
  // Both codes must close the dialog and make it closable again. The second pass reopens the same
  // dialog object, so it also shows that a finished load leaves it ready for another.
  for (const Case& c : {Case{"all loaded", kNotifyLoadDone}, Case{"stopped", kNotifyLoadStopped}}) {
    SCOPED_TRACE(c.name);
    bool closeIgnored = false;
    bool wasModal = false;
    // Queued before open_modal(), which blocks; the modal event loop then runs this once the
    // dialog is open.
    QTimer::singleShot(0, [&] {
      wasModal = QApplication::activeModalWidget() == dialog_;
      paste("https://item.taobao.com/item.htm?id=7");
      dialog_->press_button();
      // Neither the close box nor Esc closes it while the worker runs.
      dialog_->close();
      dialog_->reject();
      // Read before the worker thread exists, since its notification is what closes the dialog.
      closeIgnored = dialog_->isVisible();
      // The worker reports from its own thread.
      std::thread worker([this, code = c.code] { fe_.notify_dialog(Owner::kItemDialog, code); });
      // The thread is not joined, so it holds its own copy of the code rather than a reference to
      // the loop's case.
      worker.detach();
    });
    dialog_->open_modal();  // returns when the dialog has closed
    EXPECT_TRUE(wasModal);
    EXPECT_TRUE(closeIgnored);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_TRUE(dialog_->close_enabled());
  }
  // Idle, the close box closes it.
  QTimer::singleShot(0, [&] { dialog_->close(); });
  dialog_->open_modal();
  EXPECT_FALSE(dialog_->isVisible());
  // One start for each pass of the loop; opening and closing the idle dialog adds none.
  EXPECT_EQ(started_.size(), 2u);
}

TEST_F(ItemAddressDialogTest, AWorkerThatCannotStartEndsTheProgram) {
  startSucceeds_ = false;
  paste("https://item.taobao.com/item.htm?id=7");
  dialog_->press_button();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "启动工作线程失败");
  // The failure is reported over the main window, not the dialog, because the program ends after
  // it with code -1.
  EXPECT_EQ(boxes_[0].owner, Owner::kMainWindow);
  EXPECT_EQ(boxes_[0].icon, MsgIcon::kError);
  EXPECT_THAT(ends_, ::testing::ElementsAre(-1));
}

// The real item loading worker behind the dialog, against the sample service.
TEST_F(ItemAddressDialogTest, ItemsFromTheSampleServiceReachTheMainWindow) {
  test::ServiceProcess service(test::sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  Settings s = default_settings();
  s.itemServiceUrl = service.url("/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}");
  // Settings, socket pool and cache are all in place before the dialog opens, because the worker
  // is started from inside open_modal().
  settings_install(s);
  socket_pool_init();
  ASSERT_EQ(cache_open(home_.path(), nullptr), CacheOpenStatus::kOpened);
  starter_ = [](PtrList* ids) {
    std::thread worker;
    // A false return keeps the starter's contract: the dialog still owns the ids and treats the
    // start as failed.
    if (!start_item_loading_worker(ids, Owner::kItemDialog, &worker)) return false;
    worker.detach();
    return true;
  };

  QTimer::singleShot(0, [&] {
    paste(
        "https://item.taobao.com/item.htm?id=610000000001\n"
        "https://item.taobao.com/item.htm?id=610000000002\n"
        "https://item.taobao.com/item.htm?id=610000000001\n");
    dialog_->press_button();
  });
  dialog_->open_modal();
  EXPECT_TRUE(boxes_.empty());
  // Three addresses were pasted, but the third repeats the first, so two rows arrive, in the order
  // pasted.
  ASSERT_EQ(window_->row_count(), 2);
  EXPECT_STREQ(window_->item_row_at(0)->numId, "610000000001");
  EXPECT_STREQ(window_->item_row_at(1)->numId, "610000000002");
  EXPECT_EQ(text_of(window_->status_part0_text()), "2 个宝贝");
  EXPECT_TRUE(window_->ui()->generateButton->isEnabled());
  // The worker ends after its notification; wait for it before the cache goes.
  EXPECT_TRUE(test::wait_for([] { return loadState.load() == 0; }));
  cache_close();
}

}  // namespace
}  // namespace zuzi
