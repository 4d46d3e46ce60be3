// The browser-driven category crawl: the category pages are loaded in the browser
// window, which carries the seller's marketplace login, and read out of it each time
// the view reports a completed document or a status tick. A page that is not the
// category (a login, a security check) is shown to the user until they deal with it.
// The outcome is the direct crawl's: the ids in the id list, listed in the crawl view.
//
// Everything runs on the GUI thread, inside whichever event loop is running (the
// category dialog's, or the browser window's when a step has shown it). A step that
// shows the window is re-entered by the events arriving meanwhile; the crawl state makes
// those inner steps return early. A page read waits for the page inside a local event
// loop as well: events arriving during that wait do not run a step of their own, a
// completed document is held and handled once the read is over, ticks are dropped.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "intake/category_crawl.h"
#include "intake/crawl_state.h"
#include "intake/crawler_config.h"
#include "intake/html_view.h"
#include "util/ptr_list.h"

namespace zuzi {

// Messages of the browser crawl (UTF-8).
extern const char kBrowserCrawlCancelledText[];     // "\r\n取消了操作!"
extern const char kBrowserCrawlElementErrorText[];  // "错误: html_get_element_contents() return -1"
extern const char kBrowserCrawlBodyErrorText[];     // "错误: html_get_body_contents() return -1"
extern const char
    kBrowserCrawlAsyncErrorText[];  // "错误: html_get_element_contents(异步请求地址) return -1"

// The page number of a completed address: the number in group 1 of the last match of
// "[?|&]pageNo=(\d+)" (caseless), else 1.
int browser_page_number(std::string_view address);

class BrowserCrawl {
 public:
  // All pointers are kept and must outlive the crawl. ended runs when a crawl ends in a
  // way that gives the fetch controls back (finished, cancelled, no items): the
  // dialog's arrow cursor and controls.
  BrowserCrawl(HtmlView* view, CrawlView* crawlView, PtrList* ids, CrawlState* state,
               std::function<void()> ended);

  // The configuration the crawl reads its patterns, markers and element ids from.
  void set_config(std::shared_ptr<const CrawlerConfig> config) { config_ = std::move(config); }

  // browser_crawl_start: empties the id list and the view, normalises the address
  // (GBK), and navigates to it through the redirect endpoint. The fetch button calls it
  // with bodyMode off; a step following an asynchronous address with bodyMode on.
  void start(std::string_view addressGbk);

  // browser_crawl_step: one document-complete event (with its address) or status tick
  // (address null). Install as the view's event handler.
  void step(HtmlEvent event, const std::string* address);

  // browser_crawl_finish: ends a crawl that has read its last page.
  void finish();

  // Ends the crawl at once, when its dialog closes: inactive, no ticks, a page read
  // being awaited abandoned, held documents dropped; nothing more is written to the
  // crawl view and the controls are left as they are.
  void abandon();

 private:
  void run_step(HtmlEvent event, const std::string* address);
  bool on_category_page(const std::string& address) const;
  // Page reads, with the re-entry guard held while the view waits for the page.
  int read_url(std::string* address);
  int read_element(const std::string& elementId, std::string* contents);
  int read_body(std::string* contents);
  void stop(bool restoreControls);
  const std::string& field(int taobaoField) const;

  HtmlView* view_;
  CrawlView* crawlView_;
  PtrList* ids_;
  CrawlState* state_;
  std::function<void()> ended_;
  std::shared_ptr<const CrawlerConfig> config_;
  int reading_ = 0;
  std::deque<std::string> heldDocuments_;
  // The window has been shown for the current document; a status tick on it does not
  // show it again.
  bool shownForDocument_ = false;
};

}  // namespace zuzi
