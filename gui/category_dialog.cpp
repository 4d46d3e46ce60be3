#include "gui/category_dialog.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <system_error>
#include <thread>

#include "core/frontend.h"
#include "gui/qt_gui_call.h"
#include "gui/qt_text.h"
#include "intake/category_crawl.h"
#include "intake/crawl_state.h"
#include "ui_category_dialog.h"
#include "util/fetch_cancel.h"
#include "util/text.h"

namespace zuzi {

namespace {

const char kLoginUnavailableText[] = "登录淘宝网获取宝贝分类的功能暂不可用，请取消勾选后重试。";

}  // namespace

// The dialog as the crawl's view: each call runs on the GUI thread while the crawl
// waits, as a worker's messages to a window do.
class DialogCrawlView : public CrawlView {
 public:
  explicit DialogCrawlView(CategoryDialog* dialog) : d_(dialog) {}

  void clear_messages() override {
    run_on_gui_thread([&] {
      if (!d_->crawl_dropped()) d_->show_item_addresses({});
    });
  }
  void append_message(std::string_view textUtf8) override {
    run_on_gui_thread([&] {
      if (!d_->crawl_dropped()) d_->append_message(qs(textUtf8));
    });
  }
  void show_item_addresses(const std::vector<std::string>& addresses) override {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(addresses.size()));
    for (const std::string& a : addresses) lines.push_back(qs(a));
    run_on_gui_thread([&] {
      if (!d_->crawl_dropped()) d_->show_item_addresses(lines);
    });
  }
  void set_count_text(std::string_view textUtf8) override {
    run_on_gui_thread([&] {
      if (!d_->crawl_dropped()) d_->ui()->countLabel->setText(qs(textUtf8));
    });
  }
  void set_add_enabled(bool enabled) override {
    run_on_gui_thread([&] {
      if (!d_->crawl_dropped()) d_->ui()->addButton->setEnabled(enabled);
    });
  }

 private:
  CategoryDialog* d_;
};

std::shared_ptr<const CrawlerConfig> category_dialog_config() {
  std::shared_ptr<const CrawlerConfig> config = crawler_config();
  if (config && config->loaded()) return config;
  static bool loading = false;
  if (loading) return nullptr;  // asked again while the first load runs
  loading = true;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  std::string error;
  bool loaded = false;
  QEventLoop wait;
  try {
    std::thread loader([&] {
      loaded = crawler_config_load(&error);
      QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    loader.join();  // it has done its work: it only returns
  } catch (const std::system_error&) {
    loaded = crawler_config_load(&error);
  }
  QGuiApplication::restoreOverrideCursor();
  loading = false;
  if (!loaded) {
    if (Frontend* fe = frontend()) {
      fe->message_box(Owner::kMainWindow, error, "错误", MsgButtons::kOk, MsgIcon::kError);
    }
    return nullptr;
  }
  return crawler_config();
}

CategoryDialog::CategoryDialog(QWidget* owner, Desktop& desktop, WorkerStarter starter)
    : WorkerDialog(owner, desktop, Owner::kCategoryDialog, std::move(starter), kWidth, kHeight),
      ui_(new Ui::CategoryDialog),
      view_(new DialogCrawlView(this)),
      ids_(ptr_list_new(256, 64)) {
  ui_->setupUi(this);
  // Two lines of the disclaimer in its 30 pixels: the CJK fallback font's own line
  // height is larger than the one the layout was made for.
  ui_->disclaimerLabel->setTextFormat(Qt::RichText);
  ui_->disclaimerLabel->setText(QStringLiteral("<div style=\"line-height:80%;\">%1</div>")
                                    .arg(ui_->disclaimerLabel->text().toHtmlEscaped()));
  ui_->addressEdit->installEventFilter(this);
  connect(ui_->fetchButton, &QPushButton::clicked, this, [this] { fetch(); });
  connect(ui_->addButton, &QPushButton::clicked, this, [this] { press_add_button(); });
  connect(ui_->loginButton, &QPushButton::clicked, this, [this] { press_login_button(); });
  connect(ui_->loginCheck, &QCheckBox::toggled, this,
          [this](bool ticked) { login_option_changed(ticked); });
}

CategoryDialog::~CategoryDialog() {
  if (crawlThread_.joinable()) crawlThread_.join();
}

void CategoryDialog::open_modal(std::shared_ptr<const CrawlerConfig> config) {
  config_ = std::move(config);
  reset();
  if (!opened_) {
    opened_ = true;
    ui_->loginCheck->setChecked(config_ && config_->loginTicked);
    ui_->loginButton->setEnabled(ui_->loginCheck->isChecked());
  }
  ui_->addressEdit->setFocus();
  run_modal_loop();
}

void CategoryDialog::reset() {
  set_load_state(LoadState::kIdle);
  CrawlState& state = crawl_state();
  state.pageCount = -1;
  state.pageNo = -1;
  state.pagesRead = 0;
  state.crawlActive = false;
  show_item_addresses({});
  ui_->messageEdit->setEnabled(true);
  ui_->addButton->setText(QStringLiteral("添加到宝贝列表"));
  ui_->addButton->setEnabled(false);
  ui_->addressEdit->clear();
  ui_->addressEdit->setEnabled(true);
  ui_->fetchButton->setEnabled(true);
  ui_->countLabel->clear();
  ui_->loginCheck->setEnabled(true);
  ui_->loginButton->setEnabled(ui_->loginCheck->isChecked());
  const bool loginVisible = config_ && config_->login_option_visible();
  ui_->loginCheck->setVisible(loginVisible);
  ui_->loginButton->setVisible(loginVisible);
}

void CategoryDialog::fetch() {
  if (crawling_ || !config_) return;
  const std::string addressGbk = utf8_to_gbk(ui_->addressEdit->text().toStdString());
  if (!is_category_address(*config_, addressGbk)) {
    if (Frontend* fe = frontend()) {
      fe->message_box(Owner::kCategoryDialog, "请输入一个正确的宝贝分类地址", "提示",
                      MsgButtons::kOk, MsgIcon::kWarning);
    }
    ui_->addressEdit->setFocus();
    return;
  }
  ui_->fetchButton->setEnabled(false);
  ui_->loginCheck->setEnabled(false);
  ui_->loginButton->setEnabled(false);
  show_wait_cursor(true);

  if (ui_->loginCheck->isChecked()) {
    if (!browserCrawl_) {
      say_login_unavailable();
      restore_fetch_controls();
      return;
    }
    crawl_state().bodyMode = false;
    browserCrawl_(addressGbk);  // the browser crawl restores the controls when it ends
    return;
  }

  // The crawl runs on a thread of its own so that the dialog keeps painting; its view
  // calls wait for this thread. Closing the dialog cancels it.
  if (crawlThread_.joinable()) crawlThread_.join();
  crawling_ = true;
  auto cancel = std::make_shared<FetchCancel>();
  crawlCancel_ = cancel;
  std::shared_ptr<const CrawlerConfig> config = config_;
  try {
    crawlThread_ = std::thread([this, addressGbk, config, cancel] {
      crawl_category_direct(addressGbk, *config, ids_.list, &crawl_state(), view_.get(),
                            cancel.get());
      run_on_gui_thread([this, cancel] { direct_crawl_ended(cancel->cancelled()); });
    });
  } catch (const std::system_error&) {
    crawling_ = false;
    restore_fetch_controls();
    worker_start_failed(desktop());
  }
}

bool CategoryDialog::crawl_dropped() const { return crawlCancel_ && crawlCancel_->cancelled(); }

void CategoryDialog::direct_crawl_ended(bool dropped) {
  crawling_ = false;
  if (crawlEndLoop_) crawlEndLoop_->quit();
  if (dropped) return;
  restore_fetch_controls();
  emit crawl_finished();
}

void CategoryDialog::show_wait_cursor(bool shown) {
  if (shown == waitCursor_) return;
  waitCursor_ = shown;
  if (shown) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

void CategoryDialog::restore_fetch_controls() {
  show_wait_cursor(false);
  ui_->fetchButton->setEnabled(true);
  ui_->loginCheck->setEnabled(true);
  ui_->loginButton->setEnabled(ui_->loginCheck->isChecked());
}

void CategoryDialog::press_add_button() {
  add_or_stop(ui_->addButton, [this] {
    if (crawling_ || ids_.list->count == 0) return;
    if (!start_loading(ids_.list)) return;
    ui_->addressEdit->setEnabled(false);
    ui_->fetchButton->setEnabled(false);
    ui_->addButton->setText(QStringLiteral("停止"));
  });
}

void CategoryDialog::press_login_button() {
  if (!loginHandler_) {
    say_login_unavailable();
    return;
  }
  loginHandler_();
}

void CategoryDialog::say_login_unavailable() { append_message(kLoginUnavailableText); }

void CategoryDialog::login_option_changed(bool ticked) {
  ui_->loginButton->setEnabled(ticked);
  if (ticked) ui_->loginButton->setFocus();
}

void CategoryDialog::append_message(const QString& text) {
  QString piece = text;
  piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  piece += QLatin1Char('\n');
  // The area holds at most kMessageLimit characters, a line end counting two; what
  // does not fit is left out.
  const int room = kMessageLimit - messageLength_;
  int length = 0;
  qsizetype keep = 0;
  for (; keep < piece.size(); ++keep) {
    const int cost = piece[keep] == QLatin1Char('\n') ? 2 : 1;
    if (length + cost > room) break;
    length += cost;
  }
  if (keep == 0) return;
  messageLength_ += length;
  QPlainTextEdit* area = ui_->messageEdit;
  QTextCursor cursor(area->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(piece.left(keep));
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

void CategoryDialog::show_item_addresses(const QStringList& addresses) {
  ui_->messageEdit->clear();
  messageLength_ = 0;
  if (addresses.isEmpty()) return;
  append_message(addresses.join(QStringLiteral("\n")));
}

void CategoryDialog::modal_loop_ending() {
  // A browser crawl that ended on a read error leaves the fetch controls off until the
  // next opening, but not the wait cursor over the main window.
  show_wait_cursor(false);
}

void CategoryDialog::closing() {
  if (crawlEndLoop_) return;  // a close is already awaiting the crawl
  if (crawling_) {
    // The direct crawl ends at once: its fetch in flight and its pause are cut short.
    // Its thread is awaited with events running, since it may be waiting for a call
    // on this thread; once it has made its last call it only returns, so the join
    // below does not wait.
    crawlCancel_->cancel();
    QEventLoop wait;
    crawlEndLoop_ = &wait;
    if (crawling_) wait.exec();
    crawlEndLoop_ = nullptr;
    if (crawlThread_.joinable()) crawlThread_.join();
  }
  emit closed_by_user();
}

CrawlView* CategoryDialog::crawl_view() { return view_.get(); }

bool CategoryDialog::eventFilter(QObject* watched, QEvent* event) {
  // A click into the address box selects the whole address, so that a new one can be
  // pasted over it.
  if (watched == ui_->addressEdit && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    ui_->addressEdit->selectAll();
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zuzi
