#include "gui/browser_crawl_driver.h"

#include "core/frontend.h"
#include "gui/browser_host.h"
#include "gui/category_dialog.h"
#include "intake/browser_crawl.h"
#include "intake/crawl_state.h"
#include "intake/crawler_config.h"
#include "util/text.h"

namespace zuzi {

BrowserCrawlDriver::BrowserCrawlDriver(CategoryDialog* dialog, Desktop& desktop)
    : QObject(dialog), dialog_(dialog), desktop_(desktop) {
  dialog->set_login_handler([this] { open_login_page(); });
  dialog->set_browser_crawl_handler([this](const std::string& addressGbk) { crawl(addressGbk); });
  // Closing the dialog ends a browser crawl at once and lets the browser window go of
  // its page.
  connect(dialog, &CategoryDialog::closed_by_user, this, [this] {
    if (crawl_) crawl_->abandon();
    if (window_ != nullptr) window_->html_navigate("about:blank", false);
  });
}

BrowserCrawlDriver::~BrowserCrawlDriver() {
  crawl_.reset();
  if (window_ != nullptr) delete window_->widget();
}

// The browser window, made on first use in front of the dialog, its events going
// to the crawl.
BrowserHost* BrowserCrawlDriver::browser() {
  if (window_ == nullptr) {
    std::string error;
    window_ = make_browser_window(dialog_, desktop_, &error);
    if (window_ == nullptr) {
      if (Frontend* fe = frontend()) {
        fe->message_box(Owner::kCategoryDialog, error, "错误", MsgButtons::kOk, MsgIcon::kError);
      }
      return nullptr;
    }
    crawl_ = std::make_unique<BrowserCrawl>(window_, dialog_->crawl_view(), dialog_->id_list(),
                                            &crawl_state(),
                                            [this] { dialog_->restore_fetch_controls(); });
    window_->set_event_handler([this](HtmlEvent event, const std::string* address) {
      if (crawl_) crawl_->step(event, address);
    });
  }
  return window_;
}

// The login button: the window on the login page (field 11), until the user closes it.
void BrowserCrawlDriver::open_login_page() {
  BrowserHost* window = browser();
  if (window == nullptr) return;
  std::shared_ptr<const CrawlerConfig> config = crawler_config();
  const std::string* page = config ? config->field(kFieldLoginPage) : nullptr;
  if (page == nullptr || page->empty()) {
    window->open(nullptr);
    return;
  }
  const QString address = QString::fromStdString(gbk_to_utf8(*page));
  window->open(&address);
}

void BrowserCrawlDriver::crawl(const std::string& addressGbk) {
  const bool firstUse = window_ == nullptr;
  if (browser() == nullptr) {
    dialog_->restore_fetch_controls();
    return;
  }
  if (firstUse) {
    if (Frontend* fe = frontend()) {
      fe->message_box(Owner::kCategoryDialog,
                      "点击 [确定] 按钮后，请在随后弹出的窗口中使用您任意一个淘宝帐号登录。",
                      "提示", MsgButtons::kOk, MsgIcon::kWarning);
    }
    open_login_page();
  }
  crawl_->set_config(crawler_config());
  crawl_state().bodyMode = false;
  crawl_->start(addressGbk);
}

}  // namespace zuzi
