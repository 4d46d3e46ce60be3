// The category dialog's login option, login button and browser crawl: the login button
// opens the browser window on the marketplace's login page; the fetch button, with the
// login option ticked, asks for a login first when the window has never been opened, then
// runs the browser-driven crawl of the typed address in it. The driver owns the one
// browser window of the dialog (made on first use) and the crawl over it.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "gui/desktop.h"

namespace zuzi {

class BrowserCrawl;
class BrowserHost;
class CategoryDialog;

class BrowserCrawlDriver : public QObject {
  Q_OBJECT

 public:
  // Installs the login button's and the fetch button's browser actions on the dialog,
  // whose child the driver becomes.
  BrowserCrawlDriver(CategoryDialog* dialog, Desktop& desktop);
  ~BrowserCrawlDriver() override;

  // The browser window once it has been made, else null.
  BrowserHost* window() const { return window_; }

 private:
  // The browser window, made on first use; null (and the user told why) when the
  // browser cannot be loaded.
  BrowserHost* browser();
  void open_login_page();
  void crawl(const std::string& addressGbk);

  CategoryDialog* dialog_;
  Desktop& desktop_;
  BrowserHost* window_ = nullptr;
  std::unique_ptr<BrowserCrawl> crawl_;
};

}  // namespace zuzi
