// The category dialog with the login option ticked, on the real browser window against
// the sample marketplace: the fetch button asks for the login, the seller logs in (by
// script) in the window and closes it, and the protected category is collected; a
// category page answering 404 ends the crawl with its error.
// ZUZI_NEEDS_DISPLAY ZUZI_NEEDS_SERVICE
#include "gui/browser_crawl_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "core/settings.h"
#include "gui/browser_window.h"
#include "gui/category_dialog.h"
#include "intake/crawl_state.h"
#include "intake/crawler_config.h"
#include "support/fake_frontend.h"
#include "support/qt/test_app.h"
#include "support/service_process.h"
#include "ui_category_dialog.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tls.h"

namespace zuzi::test {
namespace {

const bool kApp = use_qt_test_app();

// The seller at the browser window: logs in on the login page, passes the security
// check, and closes the window once back on the site.
class Seller : public QObject {
 public:
  Seller() { qApp->installEventFilter(this); }
  ~Seller() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<BrowserWindow*>(watched);
    if (window == nullptr || event->type() != QEvent::Show) return false;
    ++shown;
    if (!connected_) {
      connected_ = true;
      connect(window, &BrowserWindow::document_handled, this,
              [this, window](const QString& url) { act(window, url); });
    }
    // Shown on a page that has finished loading: act on it now; else when it has.
    if (!window->page()->isLoading()) {
      const QString url = window->page()->url().toString();
      QTimer::singleShot(0, this, [this, window, url] { act(window, url); });
    }
    return false;
  }

  int shown = 0;
  std::vector<std::string> titles;
  // The seller also closes the window on a page whose address holds this, when set.
  std::string closeOn;

 private:
  void act(BrowserWindow* window, const QString& url) {
    if (!window->window_visible()) return;
    titles.push_back(window->windowTitle().toStdString());
    if (url.contains(QStringLiteral("/site/login.htm"))) {
      window->page()->runJavaScript(
          QStringLiteral("var nick = document.querySelector('input[name=nick]');"
                         "if (nick && !nick.value) { nick.value = 'buyer';"
                         " document.getElementById('J_LoginForm').submit(); }"));
    } else if (url.contains(QStringLiteral("/site/sec/check.htm"))) {
      window->page()->runJavaScript(QStringLiteral("document.getElementById('J_Pass').click();"));
    } else if (url.endsWith(QStringLiteral("/site/"))) {
      window->close();  // logged in: the seller closes the window
    } else if (!closeOn.empty() && url.toStdString().find(closeOn) != std::string::npos) {
      window->close();  // a page the seller has seen enough of
    }
  }
  bool connected_ = false;
};

// The settings and crawler configuration of the sample at service.
void use_sample(const ServiceProcess& service) {
  Settings s = default_settings();
  s.crawlerConfigUrl = service.origin() + "/crawler?v={version}&u={account1}&k={account2}";
  s.securityCheckSite = service.origin() + "/site/sec/";
  s.redirectEndpoint = service.origin() + "/site/go?url=";
  settings_install(s);
  socket_pool_init();
  std::string error;
  ASSERT_TRUE(tls_init(&error)) << error;
  ssl_socket_pool_init();
  ASSERT_TRUE(crawler_config_load(&error)) << error;
}

TEST(BrowserCrawlDialog, LoginOptionCollectsTheProtectedCategory) {
  ServiceProcess service(sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  use_sample(service);
  FakeFrontend frontend;
  frontend.set_default_answer(MsgAnswer::kOk);
  set_frontend(&frontend);

  CategoryDialog dialog(nullptr);
  auto* driver = new BrowserCrawlDriver(&dialog, system_desktop());
  Ui::CategoryDialog* ui = dialog.ui();
  const std::string category = service.url("/site/shop/demo-shop.taobao.com/category.htm?cid=104");
  Seller seller;
  bool collected = false;
  std::string messages;
  std::string blankAfterClose;
  QTimer::singleShot(0, &dialog, [&] {
    ui->loginCheck->setChecked(true);
    ui->addressEdit->setText(QString::fromStdString(category));
    ui->fetchButton->click();  // returns once the seller has closed the login window
    EXPECT_FALSE(ui->fetchButton->isEnabled());
    collected = wait_for([&] { return ui->fetchButton->isEnabled(); });
    messages = ui->messageEdit->toPlainText().toStdString();
    // Closing the dialog leaves the browser on a blank page.
    dialog.reject();
    auto* window = qobject_cast<BrowserWindow*>(driver->window()->widget());
    wait_for([&] {
      return window->html_get_url(&blankAfterClose) == 0 && blankAfterClose == "about:blank";
    });
  });
  dialog.open_modal(crawler_config());
  set_frontend(nullptr);

  ASSERT_TRUE(collected);
  const std::vector<MessageBoxCall> boxes = frontend.message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "点击 [确定] 按钮后，请在随后弹出的窗口中使用您任意一个淘宝帐号登录。");
  EXPECT_EQ(boxes[0].caption, "提示");
  EXPECT_EQ(boxes[0].icon, MsgIcon::kWarning);
  EXPECT_EQ(seller.shown, 1);
  ASSERT_FALSE(seller.titles.empty());
  EXPECT_EQ(seller.titles.front(), kBrowserLoginHint);
  EXPECT_EQ(messages,
            "http://item.taobao.com/item.htm?id=610000000016\n"
            "http://item.taobao.com/item.htm?id=610000000017\n"
            "http://item.taobao.com/item.htm?id=610000000018\n");
  EXPECT_EQ(ui->countLabel->text().toStdString(), "共 3 个宝贝");
  EXPECT_TRUE(ui->addButton->isEnabled());
  EXPECT_TRUE(ui->loginCheck->isEnabled());
  EXPECT_TRUE(ui->loginButton->isEnabled());
  EXPECT_EQ(blankAfterClose, "about:blank");
}

// A category page that answers 404: the window shows it once; once the seller has closed
// it, the crawl ends with the read error, the window stays closed and the fetch controls
// stay off until the dialog is opened again.
TEST(BrowserCrawlDialog, ACategoryPageAnswering404EndsTheCrawl) {
  ServiceProcess service(sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  use_sample(service);
  FakeFrontend frontend;
  frontend.set_default_answer(MsgAnswer::kOk);
  set_frontend(&frontend);

  CategoryDialog dialog(nullptr);
  auto* driver = new BrowserCrawlDriver(&dialog, system_desktop());
  Ui::CategoryDialog* ui = dialog.ui();
  Seller seller;
  seller.closeOn = "cid=999";
  bool ended = false;
  int shownAtTheEnd = 0;
  bool windowHidden = false;
  bool crawlInactive = false;
  bool fetchOffAtTheEnd = false;
  QTimer::singleShot(0, &dialog, [&] {
    ui->loginCheck->setChecked(true);
    ui->addressEdit->setText(QString::fromStdString(
        service.url("/site/shop/demo-shop.taobao.com/category.htm?cid=999")));
    ui->fetchButton->click();
    ended = wait_for([&] {
      return ui->messageEdit->toPlainText().contains(
          QStringLiteral("html_get_element_contents() return -1"));
    });
    shownAtTheEnd = seller.shown;
    windowHidden = !driver->window()->widget()->isVisible();
    crawlInactive = !crawl_state().crawlActive;
    fetchOffAtTheEnd = !ui->fetchButton->isEnabled();
    dialog.reject();
  });
  dialog.open_modal(crawler_config());

  // Opened again, the dialog can start a new crawl.
  bool fetchOnAgain = false;
  QTimer::singleShot(0, &dialog, [&] {
    fetchOnAgain = ui->fetchButton->isEnabled();
    dialog.reject();
  });
  dialog.open_modal(crawler_config());
  set_frontend(nullptr);

  ASSERT_TRUE(ended) << ui->messageEdit->toPlainText().toStdString();
  EXPECT_EQ(shownAtTheEnd, 2);  // the login, then the page answering 404
  EXPECT_EQ(seller.shown, 2);
  EXPECT_TRUE(windowHidden);
  EXPECT_TRUE(crawlInactive);
  EXPECT_TRUE(fetchOffAtTheEnd);
  EXPECT_TRUE(fetchOnAgain);
}

}  // namespace
}  // namespace zuzi::test
