// The browser window: a Qt WebEngine view filling a window of its own, in which the
// seller logs in to the marketplace and from which the browser-driven crawl reads the
// category pages. Created once, kept for the life of the process, hidden when not in
// use; the view keeps loading and running page scripts while hidden. It is the
// program's browser plugin (see browser_host.h).
//
// Its profile lives in the state folder (browser/), so a login survives restarts:
// cookies are kept on disk (session cookies too), and every cookie change is also
// written at once to browser/cookies.txt, which the next start loads back, because the
// process ends with _exit and the browser's own store writes lazily.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/browser_host.h"
#include "gui/desktop.h"
#include "intake/cookie_file.h"

class QEventLoop;
class QNetworkCookie;
class QTimer;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace zuzi {

class BrowserWindow : public QWidget, public BrowserHost {
  Q_OBJECT

 public:
  // Writes the profile's cookies out; safe from any thread. Called before the process ends.
  static void flush_cookies();

  // owner may be null; the window stays in front of it but is not its child (the one
  // who makes it deletes it). New-window requests for web addresses go to the desktop's browser.
  BrowserWindow(QWidget* owner, Desktop& desktop);
  ~BrowserWindow() override;

  // BrowserHost
  QWidget* widget() override { return this; }
  void open(const QString* address) override;

  // How long a page read may take before it counts as failed.
  void set_read_timeout_ms(int ms) { readTimeoutMs_ = ms; }

  QWebEngineView* view() const { return view_; }
  QWebEnginePage* page() const { return page_; }
  bool is_open() const { return openFlag_; }

  // HtmlView
  void html_navigate(const std::string& address, bool throughRedirect) override;
  int html_get_url(std::string* address) override;
  int html_get_element_contents(const std::string& elementId, std::string* contents) override;
  int html_get_body_contents(std::string* contents) override;
  bool window_visible() override { return isVisible(); }
  void browser_window_open() override { open(nullptr); }
  void request_hide() override;
  void set_status_ticks(bool on) override;
  void set_event_handler(HtmlEventHandler handler) override { handler_ = std::move(handler); }
  void abandon_read() override;

 signals:
  // Emitted after each document-complete or failed load has been handled (for tests).
  void document_handled(const QString& address, bool ok);
  void new_window_requested(const QString& address);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void on_load_finished(bool ok);
  void on_new_window(const QUrl& url);
  void load_saved_cookies();
  // Writes the cookie file once the current burst of cookie changes is over (a page
  // sets several at once, and loading the saved ones sets them all).
  void cookies_changed();
  // Runs a script in the page's isolated world and waits for its result, at most
  // readTimeoutMs_. False when it timed out or the page went away.
  bool evaluate(const QString& script, QVariant* result);
  void keep_page_running();
  int read_inner_html(const char* caller, const QString& script, std::string* contents);

  QWebEngineProfile* profile_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QTimer* ticks_ = nullptr;
  bool cookieWritePending_ = false;
  QPointer<QWidget> owner_;
  QPointer<QEventLoop> modalLoop_;
  // The loop of the page read being awaited, and whether it was abandoned.
  QPointer<QEventLoop> readLoop_;
  bool readAbandoned_ = false;
  bool openFlag_ = false;
  // Asked to show again while the shown window's loop was ending: it runs once more.
  bool reopen_ = false;
  int readTimeoutMs_ = 15000;
  HtmlEventHandler handler_;
  Desktop& desktop_;
};

}  // namespace zuzi
