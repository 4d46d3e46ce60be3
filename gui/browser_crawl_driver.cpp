#include "gui/browser_crawl_driver.h"

#include <QGuiApplication>
#include <memory>

#include "core/frontend.h"
#include "intake/browser_crawl.h"
#include "gui/browser_window.h"
#include "gui/category_dialog.h"
#include "intake/crawl_state.h"
#include "intake/crawler_config.h"
#include "util/text.h"

namespace zuzi {
namespace {

// The one browser crawl of the process, over the one browser window.
std::unique_ptr<BrowserCrawl> g_crawl;

// The browser window, made on first use with the dialog as its owner, its events going
// to the crawl.
BrowserWindow* browser_window(CategoryDialog* dialog) {
  const bool made = BrowserWindow::existing() == nullptr;
  BrowserWindow* window = BrowserWindow::instance(dialog);
  if (made || !g_crawl) {
    g_crawl = std::make_unique<BrowserCrawl>(window, dialog->crawl_view(), dialog->id_list(),
                                             &crawl_state(),
                                             [dialog] { dialog->restore_fetch_controls(); });
    window->set_event_handler([](HtmlEvent event, const std::string* address) {
      if (g_crawl) g_crawl->step(event, address);
    });
  }
  return window;
}

// The login button: the window on the login page (field 11), until the user closes it.
void open_login_page(CategoryDialog* dialog) {
  BrowserWindow* window = browser_window(dialog);
  std::shared_ptr<const CrawlerConfig> config = crawler_config();
  const std::string* page = config ? config->field(kFieldLoginPage) : nullptr;
  if (page == nullptr || page->empty()) {
    window->open(nullptr);
    return;
  }
  const QString address = QString::fromStdString(gbk_to_utf8(*page));
  window->open(&address);
}

}  // namespace

void attach_browser_crawl(CategoryDialog* dialog) {
  dialog->set_login_handler([dialog] { open_login_page(dialog); });
  dialog->set_browser_crawl_handler([dialog](const std::string& addressGbk) {
    if (BrowserWindow::existing() == nullptr) {
      if (Frontend* fe = frontend()) {
        fe->message_box(Owner::kCategoryDialog,
                        "点击 [确定] 按钮后，请在随后弹出的窗口中使用您任意一个淘宝帐号登录。",
                        "提示", MsgButtons::kOk, MsgIcon::kWarning);
      }
      open_login_page(dialog);
    }
    browser_window(dialog);
    g_crawl->set_config(crawler_config());
    crawl_state().bodyMode = false;
    g_crawl->start(addressGbk);
  });
}

}  // namespace zuzi
