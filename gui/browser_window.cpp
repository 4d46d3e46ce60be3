#include "gui/browser_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "core/process.h"
#include "core/settings.h"
#include "gui/look.h"
#include "util/text.h"

namespace zuzi {
namespace {

constexpr int kClientWidth = 1024;
constexpr int kClientHeight = 530;
constexpr int kTickMs = 250;

// Outlives the window: end_program may flush from any thread.
CookieFile* g_cookies = nullptr;
std::mutex g_cookiesMutex;

std::string cookie_key(const QNetworkCookie& cookie) {
  return cookie.name().toStdString() + '\t' + cookie.domain().toStdString() + '\t' +
         cookie.path().toStdString();
}

std::string to_gbk(const QString& text) { return utf8_to_gbk(text.toUtf8().toStdString()); }

// A JavaScript string literal of text.
QString js_string(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

void BrowserWindow::flush_cookies() {
  std::lock_guard<std::mutex> lock(g_cookiesMutex);
  if (g_cookies != nullptr) g_cookies->write();
}

BrowserWindow::BrowserWindow(QWidget* owner, Desktop& desktop)
    : QWidget(nullptr, Qt::Window), owner_(owner), desktop_(desktop) {
  // A window of its own rather than a child of its owner: the web view composes its
  // pages through the GPU, and a window that holds it among its children would be
  // painted the same way when it is shown again, which a dialog's window is not made
  // for. The owner is only the window it stays in front of.
  setWindowTitle(QString::fromUtf8(kBrowserLoginHint));
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose, false);

  const std::string folder = state_folder() + "/browser";
  ::mkdir(folder.c_str(), 0700);
  profile_ = new QWebEngineProfile(QStringLiteral("zuzi"), this);
  profile_->setPersistentStoragePath(QString::fromStdString(folder));
  profile_->setCachePath(QString::fromStdString(folder + "/cache"));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile_->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
  {
    std::lock_guard<std::mutex> lock(g_cookiesMutex);
    if (g_cookies == nullptr) g_cookies = new CookieFile(folder + "/cookies.txt");
  }
  set_end_program_flush(&BrowserWindow::flush_cookies);
  load_saved_cookies();
  QWebEngineCookieStore* store = profile_->cookieStore();
  connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
    {
      std::lock_guard<std::mutex> lock(g_cookiesMutex);
      g_cookies->put(cookie_key(cookie), cookie.toRawForm(QNetworkCookie::Full).toStdString());
    }
    cookies_changed();
  });
  connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
    {
      std::lock_guard<std::mutex> lock(g_cookiesMutex);
      g_cookies->remove(cookie_key(cookie));
    }
    cookies_changed();
  });

  page_ = new QWebEnginePage(profile_, this);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  view_ = new QWebEngineView(this);
  view_->setPage(page_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  connect(page_, &QWebEnginePage::loadFinished, this, &BrowserWindow::on_load_finished);
  connect(page_, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { on_new_window(request.requestedUrl()); });

  ticks_ = new QTimer(this);
  ticks_->setInterval(kTickMs);
  connect(ticks_, &QTimer::timeout, this, [this] {
    if (handler_) handler_(HtmlEvent::kStatusTick, nullptr);
  });

  resize(kClientWidth, kClientHeight);
  center_on_screen(this);
  keep_page_running();
  page_->setUrl(QUrl(QStringLiteral("about:blank")));
}

BrowserWindow::~BrowserWindow() {
  flush_cookies();
  // The page must go before its profile.
  delete view_;
  delete page_;
  view_ = nullptr;
  page_ = nullptr;
  delete profile_;
}

void BrowserWindow::cookies_changed() {
  if (cookieWritePending_) return;
  cookieWritePending_ = true;
  QTimer::singleShot(0, this, [this] {
    cookieWritePending_ = false;
    flush_cookies();
  });
}

void BrowserWindow::load_saved_cookies() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_cookiesMutex);
    if (!g_cookies->read(&lines)) return;  // none yet: the profile's own store serves
  }
  // The file is the record of the last run; the browser's own store may miss its last
  // changes, so it is replaced by the file.
  QWebEngineCookieStore* store = profile_->cookieStore();
  store->deleteAllCookies();
  for (const std::string& line : lines) {
    for (const QNetworkCookie& cookie :
         QNetworkCookie::parseCookies(QByteArray::fromStdString(line))) {
      QString host = cookie.domain();
      if (host.startsWith(QLatin1Char('.'))) host.remove(0, 1);
      QUrl origin;
      origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
      origin.setHost(host);
      origin.setPath(cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path());
      store->setCookie(cookie, origin);
      std::lock_guard<std::mutex> lock(g_cookiesMutex);
      g_cookies->put(cookie_key(cookie), line);
    }
  }
}

void BrowserWindow::open(const QString* address) {
  if (address != nullptr) html_navigate(address->toStdString(), false);
  if (openFlag_) return;
  if (modalLoop_) {
    // Asked to hide, but its loop has not returned yet: the window stays shown in that
    // loop rather than in one nested inside it.
    openFlag_ = true;
    reopen_ = true;
    return;
  }
  openFlag_ = true;
  QWidget* owner = owner_;
  // The user works in the window: the arrow, whatever wait cursor the caller shows.
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  if (owner != nullptr) {
    // Kept in front of its owner by the window manager.
    winId();
    owner->window()->winId();
    windowHandle()->setTransientParent(owner->window()->windowHandle());
  }
  show();
  raise();
  activateWindow();
  do {
    reopen_ = false;
    QEventLoop loop;
    modalLoop_ = &loop;
    if (openFlag_) loop.exec();
    modalLoop_ = nullptr;
  } while (reopen_ && openFlag_);
  openFlag_ = false;
  hide();
  keep_page_running();
  QGuiApplication::restoreOverrideCursor();
  if (owner != nullptr) {
    owner->raise();
    owner->activateWindow();
  }
}

void BrowserWindow::request_hide() {
  openFlag_ = false;
  if (modalLoop_) modalLoop_->quit();
  if (modalLoop_ == nullptr) {
    hide();
    keep_page_running();
  }
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
  // Closing hides the window; it is kept for the next use.
  event->ignore();
  request_hide();
}

void BrowserWindow::set_status_ticks(bool on) {
  if (on && !ticks_->isActive()) ticks_->start();
  if (!on) ticks_->stop();
}

void BrowserWindow::html_navigate(const std::string& address, bool throughRedirect) {
  const std::string target =
      navigation_address(address, throughRedirect, settings().redirectEndpoint);
  page_->setUrl(QUrl::fromEncoded(QByteArray::fromStdString(target), QUrl::TolerantMode));
}

void BrowserWindow::on_load_finished(bool ok) {
  const QString url = QString::fromLatin1(page_->url().toEncoded());
  // Handled from the window's own event queue, not inside the browser's callback: the
  // crawl step may wait for a page read there, and the browser does not run its own
  // work in a loop nested inside one of its callbacks.
  QMetaObject::invokeMethod(
      this,
      [this, url, ok] {
        const std::string address = url.toStdString();
        setWindowTitle(
            QString::fromUtf8(browser_window_title(address, settings().securityCheckSite)));
        if (ok || ticks_->isActive()) {
          // During a crawl (its ticks run) the error page of a failed load is a completed
          // document like any other: the crawl step decides what the user sees.
          if (handler_) handler_(HtmlEvent::kDocumentComplete, &address);
        } else if (!isVisible()) {
          // Outside a crawl a page that failed to load, or answered an HTTP error, is
          // shown to the user.
          open(nullptr);
        }
        emit document_handled(url, ok);
      },
      Qt::QueuedConnection);
}

void BrowserWindow::on_new_window(const QUrl& url) {
  const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
  emit new_window_requested(QString::fromStdString(address));
  if (!is_web_address(address)) return;  // never a local file or program
  desktop_.open_url(address);
}

bool BrowserWindow::evaluate(const QString& script, QVariant* result) {
  struct Pending {
    bool done = false;
    QVariant value;
    QPointer<QEventLoop> loop;
  };
  auto pending = std::make_shared<Pending>();
  QEventLoop loop;
  pending->loop = &loop;
  readLoop_ = &loop;
  readAbandoned_ = false;
  keep_page_running();
  page_->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                       [pending](const QVariant& value) {
                         pending->done = true;
                         pending->value = value;
                         if (pending->loop) pending->loop->quit();
                       });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
  giveUp.start(readTimeoutMs_);
  if (!pending->done) loop.exec();
  pending->loop = nullptr;
  readLoop_ = nullptr;
  if (readAbandoned_) {
    readAbandoned_ = false;
    return false;
  }
  if (!pending->done) return false;
  *result = pending->value;
  return true;
}

void BrowserWindow::abandon_read() {
  if (!readLoop_) return;
  readAbandoned_ = true;
  readLoop_->quit();
}

void BrowserWindow::keep_page_running() {
  // A page whose view is hidden counts as in the background, where the browser may hold
  // back its scripts and the answers to page reads; the crawl reads pages from the
  // hidden window, so the page stays visible to the browser.
  if (!page_->isVisible()) page_->setVisible(true);
}

int BrowserWindow::html_get_url(std::string* address) {
  QVariant value;
  if (!evaluate(QStringLiteral("document.URL"), &value) || !value.canConvert<QString>()) {
    std::fprintf(stderr, "html_get_url: doc_iface->get_URL() failed [timed out]\n");
    return -1;
  }
  *address = to_gbk(value.toString());
  return 0;
}

int BrowserWindow::read_inner_html(const char* caller, const QString& script,
                                   std::string* contents) {
  QVariant value;
  if (!evaluate(script, &value) || value.typeId() != QMetaType::QVariantMap) {
    std::fprintf(stderr, "%s: get_Document() failed [timed out]\n", caller);
    return -1;
  }
  const QVariantMap map = value.toMap();
  if (!map.value(QStringLiteral("found")).toBool()) return 1;
  *contents = to_gbk(map.value(QStringLiteral("html")).toString());
  return 0;
}

int BrowserWindow::html_get_element_contents(const std::string& elementId, std::string* contents) {
  if (elementId.empty()) {
    std::fprintf(stderr, "html_get_element_contents: Empty element ID.\n");
    return -1;
  }
  // Element ids are compared exactly, in document order (getElementById would also
  // find ids that differ in letter case in quirks-mode pages of some engines).
  const QString script =
      QStringLiteral(
          "(function (id) { var all = document.getElementsByTagName('*');"
          " for (var i = 0; i < all.length; i++)"
          "   if (all[i].id === id) return {found: true, html: all[i].innerHTML};"
          " return {found: false, html: ''}; })(%1)")
          .arg(js_string(QString::fromUtf8(gbk_to_utf8(elementId).c_str())));
  const int rc = read_inner_html("html_get_element_contents", script, contents);
  if (rc == 1) {
    std::fprintf(stderr, "main: getElementById() failed [可能 id 不存在]\n");
    return -1;
  }
  return rc;
}

int BrowserWindow::html_get_body_contents(std::string* contents) {
  const QString script = QStringLiteral(
      "(function () { var body = document.body;"
      " return body ? {found: true, html: body.innerHTML} : {found: false, html: ''}; })()");
  const int rc = read_inner_html("html_get_body_contents", script, contents);
  if (rc == 1) {
    std::fprintf(stderr, "main: doc_iface->get_body() failed \n");
    return -1;
  }
  return rc;
}

}  // namespace zuzi

zuzi::BrowserHost* zuzi_make_browser_window(QWidget* owner, zuzi::Desktop& desktop) {
  return new zuzi::BrowserWindow(owner, desktop);
}
