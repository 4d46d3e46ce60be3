// The category dialog: the user enters a shop's category address and the fetch button
// collects the item ids of all its pages (the direct crawl, on a thread of its own
// while the dialog keeps painting); the add button then hands them to the item loading
// worker and, while it runs, stops it. The login option asks for the crawl through the
// embedded browser after a marketplace login. The window is made once and kept; every
// opening starts from the reset state. Its controls are declared in category_dialog.ui.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gui/worker_dialog.h"
#include "intake/category_crawl.h"
#include "intake/crawler_config.h"
#include "util/ptr_list.h"

class QEventLoop;

namespace Ui {
class CategoryDialog;
}

namespace zuzi {

class DialogCrawlView;
class FetchCancel;

// The first step of every opening: loads the crawler configuration unless one whose
// field 1 arrived is stored, on a thread of its own, showing the wait cursor and
// keeping the windows painting meanwhile. When the fetch fails,
// a box with its error text (caption "错误", owner the main window) and null: the
// dialog is not opened.
std::shared_ptr<const CrawlerConfig> category_dialog_config();

class CategoryDialog : public WorkerDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 594;
  static constexpr int kHeight = 405;
  // Characters the message area holds at most.
  static constexpr int kMessageLimit = 131072;

  // starter receives the dialog's id list, which stays the dialog's; empty: the item
  // loading worker.
  explicit CategoryDialog(QWidget* owner, Desktop& desktop = system_desktop(),
                          WorkerStarter starter = {});
  ~CategoryDialog() override;  // not while a crawl runs
  CategoryDialog(const CategoryDialog&) = delete;
  CategoryDialog& operator=(const CategoryDialog&) = delete;

  Ui::CategoryDialog* ui() const { return ui_.get(); }

  // Reset with the configuration (on the first opening also the login option ticked
  // from field 21), focus in the address box, then the modal loop; returns when the
  // dialog has closed. A call while the dialog is showing only resets it.
  void open_modal(std::shared_ptr<const CrawlerConfig> config);
  void reset();

  // The commands.
  void fetch();
  void press_add_button();
  void press_login_button();

  // The message area (what append_message does: the text and a line end, scrolled to
  // the bottom; "\r\n" in the text is a line end) and the list of collected ids.
  void append_message(const QString& text);
  void show_item_addresses(const QStringList& addresses);

  bool crawling() const { return crawling_; }
  // The direct crawl was cancelled by a close: what it still reports is dropped.
  bool crawl_dropped() const;
  const PtrList* ids() const { return ids_.list; }
  // The login button's action and the browser-driven crawl of an address (GBK); while
  // they are not set, the message area says that the login crawl is not available.
  void set_login_handler(std::function<void()> handler) { loginHandler_ = std::move(handler); }
  void set_browser_crawl_handler(std::function<void(const std::string&)> handler) {
    browserCrawl_ = std::move(handler);
  }
  // What the browser crawl, which runs on this thread, reports to and fills: the
  // dialog's crawl view and its id list; and the end of a fetch: the arrow cursor, the
  // fetch button and the login option enabled, the login button when the option is ticked.
  CrawlView* crawl_view();
  PtrList* id_list() { return ids_.list; }
  void restore_fetch_controls();

 signals:
  // A direct crawl has ended and the controls are restored.
  void crawl_finished();
  // The user closed the dialog (the browser window lets go of its page).
  void closed_by_user();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closing() override;
  void modal_loop_ending() override;

 private:
  void login_option_changed(bool ticked);
  void say_login_unavailable();
  // The wait cursor of a fetch, shown at most once however the fetch ends.
  void show_wait_cursor(bool shown);
  // The direct crawl's thread has done its work (on the GUI thread).
  void direct_crawl_ended(bool dropped);

  std::unique_ptr<Ui::CategoryDialog> ui_;
  std::unique_ptr<DialogCrawlView> view_;
  std::shared_ptr<const CrawlerConfig> config_;
  PtrListOwner ids_;
  bool opened_ = false;
  bool crawling_ = false;
  bool waitCursor_ = false;
  int messageLength_ = 0;
  std::thread crawlThread_;
  std::shared_ptr<FetchCancel> crawlCancel_;
  // The loop a close awaits the cancelled direct crawl in.
  QPointer<QEventLoop> crawlEndLoop_;
  std::function<void()> loginHandler_;
  std::function<void(const std::string&)> browserCrawl_;
};

}  // namespace zuzi
