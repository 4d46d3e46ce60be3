// ZUZI_NEEDS_SERVICE
// The category dialog offscreen: its form against the layout table, the direct crawl of
// the sample shops through the dialog, the login option, the add / stop button.
#include "gui/category_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "core/job_state.h"
#include "core/settings.h"
#include "gui/main_window.h"
#include "gui/qt_app.h"
#include "gui/qt_frontend.h"
#include "intake/crawl_state.h"
#include "items/cache_store.h"
#include "items/item_loading_worker.h"
#include "support/fake_frontend.h"
#include "support/qt/test_app.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"
#include "support/service_process.h"
#include "ui_category_dialog.h"
#include "ui_main_window.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/text.h"
#include "util/tls.h"

namespace zuzi {
namespace {

// The tests share one sample service for the suite, while each test gets a fresh dialog, a
// recording frontend and an empty installed configuration. Because opening the dialog blocks in a
// modal loop, the test steps are queued on a zero timer first and run inside that loop, usually
// through while_open, with crawl pressing the fetch button and waiting for the finish signal. In
// most tests the add button only records the list it is given, so the test itself plays the
// loading worker. The last test wires the main window to the real worker instead. Settings,
// configuration and load state are global, so SetUp and TearDown reset them around each test.
const bool kQtApp = test::use_qt_test_app();

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The sample's configuration with some fields replaced (field number -> text).
std::shared_ptr<const CrawlerConfig> config_with(const CrawlerConfig& base,
                                                 std::vector<std::pair<int, std::string>> changes) {
  // The change is made on a copy, so the configuration passed in stays usable for further variants
  // in the same test.
  auto config = std::make_shared<CrawlerConfig>(base);
  for (const auto& [field, text] : changes) {
    // Field numbers count from 1 and the array from 0: field 21 is stored in fields[20].
    config->fields[static_cast<size_t>(field - 1)] = text;
    // loginTicked is a separate member beside the field text. Nothing is parsed again here, so it
    // has to be brought into step by hand; any text other than "1" means not ticked.
    if (field == kFieldLoginTicked) config->loginTicked = text == "1";
  }
  return config;
}

class CategoryDialogTest : public ::testing::Test {
 protected:
  // Runs once before the first test. A failed ASSERT returns at once, so the TLS socket pool is
  // set up only after tls_init has succeeded, and the service starts last.
  static void SetUpTestSuite() {
    socket_pool_init();
    std::string error;
    ASSERT_TRUE(tls_init(&error)) << error;
    ssl_socket_pool_init();
    service_ = new test::ServiceProcess(test::sample_service_root());
    ASSERT_TRUE(service_->ok()) << service_->error();
  }
  static void TearDownTestSuite() { delete service_; }

  void SetUp() override {
    Settings s = default_settings();
    s.crawlerConfigUrl = service_->origin() + "/crawler?v={version}&u={account1}&k={account2}";
    settings_install(s);
    // With no configuration installed, a test that calls category_dialog_config makes it fetch
    // from the address set just above instead of reusing what an earlier test left.
    crawler_config_install(nullptr);
    // The start callback stands in for the loading worker: it notes the list pointer and reports
    // success, so the dialog enters its adding state with no thread behind it. The test must then
    // supply the worker's notification itself.
    dialog_ = std::make_unique<CategoryDialog>(nullptr, system_desktop(), [this](PtrList* ids) {
      started_.push_back(ids);
      return true;
    });
  }
  void TearDown() override {
    // The dialog goes first, while the settings and configuration it was used with are still in
    // place.
    dialog_.reset();
    crawler_config_install(nullptr);
    settings_install(default_settings());
    // Pressing the stop button leaves 2 in this global, which the next test would otherwise
    // inherit.
    loadState.store(0);
  }

  // Opens the dialog (the modal loop), runs body inside it, then closes it.
  void while_open(std::shared_ptr<const CrawlerConfig> config, const std::function<void()>& body) {
    // Tells a body that ran from a modal loop that ended before the timer fired; without it, such
    // a test would pass having checked nothing.
    bool ran = false;
    // Queued before open_modal, because that call does not return until the dialog closes. An
    // ASSERT that fails inside body leaves only body, so the reject below still ends the loop.
    QTimer::singleShot(0, dialog_.get(), [&] {
      body();
      ran = true;
      dialog_->reject();
    });
    dialog_->open_modal(std::move(config));
    EXPECT_TRUE(ran);
  }

  // Types the address and presses the fetch button; waits for the crawl's end.
  void crawl(const std::string& address) {
    int finished = 0;
    // Connected before the click, so that the finish signal cannot be missed however quickly the
    // crawl ends.
    QMetaObject::Connection counting = QObject::connect(
        dialog_.get(), &CategoryDialog::crawl_finished, [&finished] { ++finished; });
    dialog_->ui()->addressEdit->setText(qs(address));
    dialog_->ui()->fetchButton->click();
    // While the crawl runs the fetch controls are off.
    EXPECT_TRUE(dialog_->crawling());
    EXPECT_FALSE(dialog_->ui()->fetchButton->isEnabled());
    EXPECT_FALSE(dialog_->ui()->loginCheck->isEnabled());
    EXPECT_FALSE(dialog_->ui()->loginButton->isEnabled());
    ASSERT_TRUE(test::wait_for([&] { return finished == 1; }));
    // The connected lambda refers to a local counter, so it must not be called by a later crawl
    // once this function has returned.
    QObject::disconnect(counting);
    // The login button is not checked here: it follows the tick in the login option, so it may
    // rightly stay off after a crawl.
    EXPECT_TRUE(dialog_->ui()->fetchButton->isEnabled());
    EXPECT_TRUE(dialog_->ui()->loginCheck->isEnabled());
  }

  std::string messages() const { return dialog_->ui()->messageEdit->toPlainText().toStdString(); }
  std::string shop(const std::string& path) const { return service_->url("/site/shop/" + path); }

  static test::ServiceProcess* service_;
  FakeFrontend fe_;
  // Declared after fe_, so it is destroyed before it and the frontend object outlives its
  // installation.
  ScopedFrontend scoped_{&fe_};
  std::unique_ptr<CategoryDialog> dialog_;
  std::vector<PtrList*> started_;
};
test::ServiceProcess* CategoryDialogTest::service_ = nullptr;

TEST_F(CategoryDialogTest, FormMatchesTheLayout) {
  // One row for each control: geometry in dialog coordinates, the text shown at first and whether
  // the control is enabled before anything has been done.
  struct Control {
    QWidget* widget;
    int x, y, width, height;
    const char* text;
    bool enabled;
  };
  Ui::CategoryDialog* ui = dialog_->ui();
  const Control controls[] = {
      {ui->addressLabel, 14, 18, 86, 17, "宝贝分类地址：", true},
      {ui->addressEdit, 100, 13, 349, 21, "", true},
      {ui->fetchButton, 457, 10, 116, 25, "批量获取宝贝地址", true},
      {ui->messageEdit, 14, 49, 558, 187, "", true},
      {ui->countLabel, 14, 243, 160, 21, "", true},
      {ui->addButton, 212, 252, 145, 25, "添加到宝贝列表", false},
      {ui->disclaimerTitleLabel, 14, 293, 558, 23, "免责声明：", true},
      {ui->disclaimerLabel, 14, 313, 568, 30,
       "由于淘宝网系统本身的调整可能会影响到软件无法获取宝贝分类页中的宝贝地址，因此我们无法保证["
       "添加宝贝分类]功能永久可用，但我们会尽力而为。",
       true},
      {ui->loginCheck, 14, 347, 430, 18,
       "如果无法批量获取宝贝地址，可以尝试勾选此项，登录淘宝网获取宝贝分类：", true},
      {ui->loginButton, 446, 343, 96, 21, "登录淘宝网", false},
  };
  for (const Control& c : controls) {
    const QString name = c.widget->objectName();
    EXPECT_EQ(c.widget->geometry(), QRect(c.x, c.y, c.width, c.height)) << name.toStdString();
    EXPECT_EQ(c.widget->isEnabled(), c.enabled) << name.toStdString();
    QString text;
    // Each cast gives null for the other widget kinds, so one branch supplies the text of a row.
    // The check box is covered by the QAbstractButton cast.
    if (auto* label = qobject_cast<QLabel*>(c.widget)) {
      // A rich text label holds markup, which is stripped so that the table can hold only the
      // words the user reads.
      text = label->textFormat() == Qt::RichText
                 ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                 : label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) text = edit->text();
    if (auto* area = qobject_cast<QPlainTextEdit*>(c.widget)) {
      text = area->toPlainText();
      EXPECT_TRUE(area->isReadOnly());
    }
    EXPECT_EQ(text.toStdString(), c.text) << name.toStdString();
  }
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "添加宝贝分类");
  EXPECT_EQ(dialog_->size(), QSize(CategoryDialog::kWidth, CategoryDialog::kHeight));
  // Equal minimum and maximum sizes mean the user cannot resize the dialog, which the fixed
  // coordinates above depend on.
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
}

TEST_F(CategoryDialogTest, CrawlsTheSampleCategoryAndAddsIt) {
  std::shared_ptr<const CrawlerConfig> config = category_dialog_config();
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(fe_.message_boxes().empty());
  while_open(config, [&] {
    // The address names page 2 and carries a fragment, yet the items expected below start at
    // 610000000001: the crawl covers the whole category, not just the page in the address.
    crawl(shop("demo-shop.taobao.com/category.htm?cid=101&pageNo=2#list"));
    std::string expected;
    for (long long id = 610000000001; id <= 610000000010; ++id) {
      expected += "http://item.taobao.com/item.htm?id=" + std::to_string(id) + "\n";
    }
    // An exact match, so the progress lines shown during the crawl must have been replaced by the
    // addresses.
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(dialog_->ui()->countLabel->text().toStdString(), "共 10 个宝贝");
    ASSERT_TRUE(dialog_->ui()->addButton->isEnabled());
    EXPECT_EQ(dialog_->ids()->count, 10);

    // Add: the worker gets the dialog's own list; the button stops it; closing is refused.
    dialog_->ui()->addButton->click();
    ASSERT_EQ(started_.size(), 1u);
    // The same pointer, not an equal copy: the list belongs to the dialog and must stay alive
    // while a worker uses it.
    EXPECT_EQ(started_[0], dialog_->ids());
    EXPECT_EQ(dialog_->ui()->addButton->text().toStdString(), "停止");
    EXPECT_FALSE(dialog_->ui()->addressEdit->isEnabled());
    EXPECT_FALSE(dialog_->ui()->fetchButton->isEnabled());
    EXPECT_FALSE(dialog_->close_enabled());
    dialog_->close();
    EXPECT_TRUE(dialog_->isVisible());
    // The second press of the same button asks the worker to stop. It only sets loadState to 2;
    // the dialog stays open until the worker reports.
    dialog_->ui()->addButton->click();
    EXPECT_EQ(loadState.load(), 2);
    EXPECT_FALSE(dialog_->ui()->addButton->isEnabled());
    // Qt ignores click() on a disabled button, so a further press neither starts a second worker
    // nor changes the state.
    dialog_->ui()->addButton->click();
    EXPECT_EQ(started_.size(), 1u);
    // The worker's 1026 closes the dialog.
    dialog_->worker_finished(kNotifyLoadStopped);
    EXPECT_FALSE(dialog_->isVisible());
  });

  // The next opening starts from the reset state; the ids stay until the next crawl.
  while_open(config, [&] {
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(dialog_->ui()->addressEdit->text().toStdString(), "");
    EXPECT_EQ(dialog_->ui()->addButton->text().toStdString(), "添加到宝贝列表");
    EXPECT_FALSE(dialog_->ui()->addButton->isEnabled());
    EXPECT_TRUE(dialog_->ui()->fetchButton->isEnabled());
    EXPECT_EQ(dialog_->ids()->count, 10);
  });
}

TEST_F(CategoryDialogTest, ClosingDuringADirectCrawlEndsItAtOnce) {
  std::shared_ptr<const CrawlerConfig> config = category_dialog_config();
  ASSERT_NE(config, nullptr);
  // Three pages; every later page is held back for a while before it is answered.
  test::ScriptedServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  // "1/3" announces three pages, so after the first reply the crawl goes on to ask for page 2.
  const std::string page = test::http_response(
      "<span class=\"page-info\">1/3</span><div class=\"shop-items\">"
      "<a href=\"//item.taobao.com/item.htm?id=5\">x</a></div>"
      "<div class=\"shop-pager-bottom\"></div>");
  // The queued reply serves the first request at once. Later requests get the default reply, which
  // sends nothing, pauses for 3 seconds and then sends the page.
  server.push_reply(test::Reply::whole(page));
  server.set_default_reply(
      test::Reply::whole("").then_pause(std::chrono::seconds(3)).then_whole(page));
  std::chrono::steady_clock::duration closing{};
  std::string shownAtClose;
  bool ran = false;
  QTimer::singleShot(0, dialog_.get(), [&] {
    ran = true;
    dialog_->ui()->addressEdit->setText(
        qs(server.url("/site/shop/demo-shop.taobao.com/category.htm?cid=1")));
    dialog_->ui()->fetchButton->click();
    // The second request shows that the crawl has read page 1 and is now waiting on the held page,
    // which is the moment the dialog has to be closed.
    ASSERT_TRUE(test::wait_for([&] { return server.request_count() == 2; }));
    shownAtClose = messages();
    // Only reject() is timed. The limit of 1500 ms checked below is half the 3 second hold, so a
    // close that waited for the reply would exceed it.
    const auto start = std::chrono::steady_clock::now();
    dialog_->reject();
    closing = std::chrono::steady_clock::now() - start;
  });
  dialog_->open_modal(config);
  ASSERT_TRUE(ran);
  // Closed without waiting for the held page; the crawl's thread is over, nothing more
  // was asked for or shown.
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->crawling());
  EXPECT_LT(closing, std::chrono::milliseconds(1500));
  EXPECT_EQ(server.request_count(), 2);
  // Gives anything the crawl's thread had queued for the dialog a chance to arrive before the text
  // is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(messages(), shownAtClose);
  EXPECT_NE(shownAtClose.find("正在读取第 2 页..."), std::string::npos) << shownAtClose;

  // The next opening crawls again.
  server.set_default_reply(test::Reply::whole(page));
  while_open(config, [&] {
    crawl(server.url("/site/shop/demo-shop.taobao.com/category.htm?cid=1"));
    // Every reply is the same page holding item 5, so an item met again on a later page is counted
    // once.
    EXPECT_EQ(dialog_->ids()->count, 1);
  });
}

TEST_F(CategoryDialogTest, CrawlOutcomesInTheMessageArea) {
  std::shared_ptr<const CrawlerConfig> config = category_dialog_config();
  ASSERT_NE(config, nullptr);
  while_open(config, [&] {
    crawl(shop("demo.tmall.com/category.htm?cid=202"));
    EXPECT_EQ(messages(),
              "http://detail.tmall.com/item.htm?id=610000000020\n"
              "http://detail.tmall.com/item.htm?id=610000000021\n"
              "http://detail.tmall.com/item.htm?id=610000000022\n");
    // The crawl state is global, which is why it can be read here after the crawl has ended.
    EXPECT_TRUE(crawl_state().isTmall);

    // Run straight after a crawl that found three items, so the empty count text, the disabled add
    // button and the count of 0 also show that the earlier result was cleared.
    crawl(shop("demo-shop.taobao.com/category.htm?cid=103"));
    EXPECT_EQ(messages(),
              "批量获取宝贝地址...\n没有找到任何宝贝，如有疑问请联系我们的客服。\n\n"
              "如果你确认该分类下存在宝贝列表，可以尝试勾选下面的登录淘宝网获取宝贝分类，然后重"
              "试。\n");
    EXPECT_EQ(dialog_->ui()->countLabel->text().toStdString(), "");
    EXPECT_FALSE(dialog_->ui()->addButton->isEnabled());
    EXPECT_EQ(dialog_->ids()->count, 0);

    // Not a category address: a box, and no crawl.
    dialog_->ui()->addressEdit->setText(qs(service_->url("/site/maker/index.html")));
    // Pressed directly and not through crawl(), which expects a running crawl and its finish
    // signal; here the press is refused before one starts.
    dialog_->ui()->fetchButton->click();
    EXPECT_FALSE(dialog_->crawling());
    ASSERT_EQ(fe_.message_boxes().size(), 1u);
    const MessageBoxCall box = fe_.message_boxes()[0];
    EXPECT_EQ(box.text, "请输入一个正确的宝贝分类地址");
    EXPECT_EQ(box.caption, "提示");
    EXPECT_EQ(box.owner, Owner::kCategoryDialog);
    EXPECT_EQ(box.icon, MsgIcon::kWarning);
    EXPECT_TRUE(dialog_->ui()->fetchButton->isEnabled());
  });
}

TEST_F(CategoryDialogTest, MessageAreaHoldsAtMost131072Characters) {
  // A line end counts two, as the edit control counts it; what does not fit is left out.
  dialog_->append_message(QString(70000, QLatin1Char('a')));
  dialog_->append_message(QString(70000, QLatin1Char('b')));
  const QString text = dialog_->ui()->messageEdit->toPlainText();
  // The first text takes 70000 + 2 = 70002 of the 131072, leaving room for 61070 of the second,
  // whose own line end no longer fits. toPlainText gives the first line end as one character, so
  // the size is 70000 + 1 + 61070 = 131071.
  EXPECT_EQ(text.size(), 70000 + 1 + (131072 - 70002));
  EXPECT_TRUE(text.endsWith(QLatin1Char('b')));
  dialog_->append_message(QStringLiteral("c"));
  // The area is full, so even one more character is dropped and the text stays exactly as it was.
  EXPECT_EQ(dialog_->ui()->messageEdit->toPlainText(), text);
  // Emptied, it takes text again.
  dialog_->show_item_addresses({QStringLiteral("x"), QStringLiteral("y")});
  EXPECT_EQ(dialog_->ui()->messageEdit->toPlainText().toStdString(), "x\ny\n");
}

TEST_F(CategoryDialogTest, LoginOptionFollowsFieldsEighteenAndTwentyOne) {
  test::ServiceReply reply =
      service_->fetch("/crawler?v=3.5&" + test::ServiceProcess::default_account_query());
  // The parser takes GBK text while the fetched body is UTF-8, so it is converted first.
  const CrawlerConfig sample = parse_crawler_config(utf8_to_gbk(reply.body));
  // Guards the changes below: fields 18 and 21 are both within the 22 the sample provides.
  ASSERT_EQ(sample.fieldCount, 22);

  // Field 21 "1": ticked, with the login button enabled, on the first opening only.
  auto ticked = config_with(sample, {{kFieldLoginTicked, "1"}});
  while_open(ticked, [&] {
    EXPECT_TRUE(dialog_->ui()->loginCheck->isVisible());
    EXPECT_TRUE(dialog_->ui()->loginCheck->isChecked());
    EXPECT_TRUE(dialog_->ui()->loginButton->isEnabled());
    // Until the browser window exists, both ways to log in say so in the message area.
    dialog_->ui()->loginButton->click();
    EXPECT_EQ(messages(), "登录淘宝网获取宝贝分类的功能暂不可用，请取消勾选后重试。\n");
    dialog_->ui()->addressEdit->setText(qs(shop("demo-shop.taobao.com/category.htm?cid=101")));
    // No browser driver is attached to this dialog, so with the option ticked the fetch starts no
    // crawl and adds the same message a second time.
    dialog_->ui()->fetchButton->click();
    EXPECT_FALSE(dialog_->crawling());
    EXPECT_EQ(messages(),
              "登录淘宝网获取宝贝分类的功能暂不可用，请取消勾选后重试。\n"
              "登录淘宝网获取宝贝分类的功能暂不可用，请取消勾选后重试。\n");
    EXPECT_TRUE(dialog_->ui()->fetchButton->isEnabled());
    EXPECT_TRUE(dialog_->ui()->loginButton->isEnabled());
    // Unticked by the user: the button goes off.
    dialog_->ui()->loginCheck->click();
    EXPECT_FALSE(dialog_->ui()->loginButton->isEnabled());
    dialog_->ui()->loginCheck->click();
    EXPECT_TRUE(dialog_->ui()->loginButton->isEnabled());
    dialog_->ui()->loginCheck->click();
  });
  // A later opening keeps the user's choice.
  while_open(ticked, [&] { EXPECT_FALSE(dialog_->ui()->loginCheck->isChecked()); });

  // Field 18 "null" hides the option and the button at every opening.
  auto hidden = config_with(sample, {{kFieldAsyncElementTaobao, "null"}});
  // Two openings, because the ticked field acts on the first one only; the hiding must not work
  // that way.
  for (int opening = 0; opening < 2; ++opening) {
    while_open(hidden, [&] {
      EXPECT_FALSE(dialog_->ui()->loginCheck->isVisible());
      EXPECT_FALSE(dialog_->ui()->loginButton->isVisible());
    });
  }
  // Hiding is not permanent: a configuration with a usable field 18 brings the option back in the
  // same dialog.
  while_open(ticked, [&] { EXPECT_TRUE(dialog_->ui()->loginCheck->isVisible()); });
}

TEST_F(CategoryDialogTest, ClickInTheAddressBoxSelectsAll) {
  std::shared_ptr<const CrawlerConfig> config = category_dialog_config();
  ASSERT_NE(config, nullptr);
  while_open(config, [&] {
    QLineEdit* edit = dialog_->ui()->addressEdit;
    edit->setText(QStringLiteral("http://shop.example.test/category.htm?cid=1"));
    edit->deselect();
    const QPointF at(20, 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, edit->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
    // The press alone must select nothing. The selection is made on release, after the line edit
    // has handled the press and placed its cursor.
    EXPECT_EQ(edit->selectedText(), "");
    QCoreApplication::sendEvent(edit, &release);
    EXPECT_EQ(edit->selectedText(), edit->text());
    // Another button leaves the selection alone.
    edit->deselect();
    QMouseEvent right(QEvent::MouseButtonRelease, at, edit->mapToGlobal(at), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &right);
    EXPECT_EQ(edit->selectedText(), "");
  });
}

TEST_F(CategoryDialogTest, ConfigurationFetchFailureKeepsTheDialogClosed) {
  Settings s = default_settings();
  // Nothing is expected to listen on port 1 of the local machine, so the fetch fails without
  // depending on the service.
  s.crawlerConfigUrl = "http://127.0.0.1:1/crawler";
  settings_install(s);
  EXPECT_EQ(category_dialog_config(), nullptr);
  ASSERT_EQ(fe_.message_boxes().size(), 1u);
  const MessageBoxCall box = fe_.message_boxes()[0];
  EXPECT_EQ(box.caption, "错误");
  // The box belongs to the main window, since the category dialog has not been opened when the
  // fetch fails.
  EXPECT_EQ(box.owner, Owner::kMainWindow);
  EXPECT_EQ(box.icon, MsgIcon::kError);
  EXPECT_FALSE(box.text.empty());
  // No override cursor may be left behind on the failure path, or the application would keep
  // showing it.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // An answer without field 1 opens the dialog, and the next opening asks again.
  crawler_config_install(std::make_shared<CrawlerConfig>(parse_crawler_config("~x")));
  settings_install(default_settings());
  Settings good = default_settings();
  good.crawlerConfigUrl = service_->origin() + "/crawler?v={version}&u={account1}&k={account2}";
  settings_install(good);
  std::shared_ptr<const CrawlerConfig> fetched = category_dialog_config();
  ASSERT_NE(fetched, nullptr);
  EXPECT_TRUE(fetched->loaded());
  // Comparing the shared pointers proves that the installed object itself is returned; a second
  // fetch would have produced another one.
  EXPECT_EQ(category_dialog_config(), fetched);  // loaded: not fetched again
}

// The main window's button opens the dialog, whose add button lists the crawled items in
// the window through the real loading worker; the worker's notification closes it.
TEST_F(CategoryDialogTest, MainWindowButtonAddsTheCrawledCategory) {
  // Gives the item cache a home of its own, declared first so that it outlasts everything in the
  // test that uses it.
  ScopedHome home;
  ASSERT_EQ(cache_open(home.path(), nullptr), CacheOpenStatus::kOpened);
  Settings s = settings();
  s.itemServiceUrl =
      service_->origin() + "/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}";
  settings_install(s);
  QtFrontend qt;
  // Replaces the recording frontend of the fixture for this test, as the worker's notifications
  // have to reach real windows.
  ScopedFrontend installed(&qt);
  MainWindow window;
  qt.set_main_window(&window);
  window.show();
  EXPECT_FALSE(window.ui()->addCategoryButton->isEnabled());
  // Kept outside the start callback, which only fills it in, so that the test can join the thread
  // after the dialog has closed.
  std::thread worker;
  install_dialogs(&window, &qt, [&worker](PtrList* ids, Owner dialog) {
    return start_item_loading_worker(ids, dialog, &worker);
  });
  // The same button was disabled before install_dialogs, so it is this call that makes the dialog
  // available.
  ASSERT_TRUE(window.ui()->addCategoryButton->isEnabled());

  bool ran = false;
  // The configuration is fetched with events running: the body waits for the dialog.
  std::function<void()> body = [&] {
    CategoryDialog* dialog = window.findChild<CategoryDialog*>();
    if (dialog == nullptr || !dialog->isVisible()) {
      // Tries again after 1 ms and leaves the event loop free meanwhile. The function refers to
      // itself and to locals of the test, which stay alive because the click that opens the dialog
      // has not yet returned.
      QTimer::singleShot(1, &window, body);
      return;
    }
    EXPECT_EQ(dialog->focusWidget(), dialog->ui()->addressEdit);
    dialog->ui()->addressEdit->setText(qs(shop("demo.tmall.com/category.htm?cid=202")));
    dialog->ui()->fetchButton->click();
    ASSERT_TRUE(test::wait_for([&] { return !dialog->crawling(); }));
    // Set before the add button is pressed, so it means that the crawl completed; the row count
    // further down shows whether the adding worked.
    ran = true;
    dialog->ui()->addButton->click();
  };
  QTimer::singleShot(0, &window, body);
  // Blocks until the dialog closes. The body never calls reject, so a normal end comes from the
  // worker's notification.
  window.ui()->addCategoryButton->click();
  // The modal loop has ended: the worker reported.
  ASSERT_TRUE(ran);
  EXPECT_FALSE(window.findChild<CategoryDialog*>()->isVisible());
  ASSERT_TRUE(test::wait_for([] { return loadState.load() == 0; }));
  // A std::thread that is destroyed while still joinable terminates the program, so it is joined
  // once loadState shows that the loading is over.
  worker.join();
  ASSERT_EQ(window.row_count(), 3);
  // The first and last rows show that the items were listed in the order of the crawl.
  EXPECT_EQ(std::string(window.item_row_at(0)->numId), "610000000020");
  EXPECT_EQ(std::string(window.item_row_at(2)->numId), "610000000022");
  cache_close();
}

}  // namespace
}  // namespace zuzi
