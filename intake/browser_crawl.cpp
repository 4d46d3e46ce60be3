#include "intake/browser_crawl.h"

#include <cstring>

#include "intake/crawl_patterns.h"
#include "util/text.h"

namespace zuzi {

const char kBrowserCrawlCancelledText[] = "\r\n取消了操作!";
const char kBrowserCrawlElementErrorText[] = "错误: html_get_element_contents() return -1";
const char kBrowserCrawlBodyErrorText[] = "错误: html_get_body_contents() return -1";
const char kBrowserCrawlAsyncErrorText[] =
    "错误: html_get_element_contents(异步请求地址) return -1";

namespace {

// Group 2 holds the number, as extract_page_count reads it.
constexpr const char* kPageNumberPattern = "([?|&])pageNo=(\\d+)";
constexpr const char* kBlankPage = "about:blank";
// Completed documents held while a page read waits; more than this are dropped, oldest first.
constexpr size_t kMaxHeldDocuments = 32;

const std::string kNoField;

}  // namespace

int browser_page_number(std::string_view address) {
  const int number = extract_page_count(address, kPageNumberPattern);
  return number < 0 ? 1 : number;
}

BrowserCrawl::BrowserCrawl(HtmlView* view, CrawlView* crawlView, PtrList* ids, CrawlState* state,
                           std::function<void()> ended)
    : view_(view), crawlView_(crawlView), ids_(ids), state_(state), ended_(std::move(ended)) {}

const std::string& BrowserCrawl::field(int taobaoField) const {
  if (!config_) return kNoField;
  const std::string* value = config_->pick(taobaoField, state_->isTmall);
  return value != nullptr ? *value : kNoField;
}

void BrowserCrawl::start(std::string_view addressGbk) {
  ptr_list_clear(ids_, 1);
  crawlView_->clear_messages();
  crawlView_->set_count_text("");
  crawlView_->set_add_enabled(false);
  crawlView_->append_message(kCrawlStartText);

  const std::string normalised = normalise_category_address(addressGbk);
  state_->categoryUrl = normalised;
  state_->categoryBase = normalised.substr(0, normalised.rfind('?'));
  state_->isTmall = is_tmall_address(normalised);
  state_->pageCount = -1;
  state_->pageNo = -1;
  state_->pagesRead = 0;
  state_->documentSeen = false;
  shownForDocument_ = false;
  view_->html_navigate(normalised, true);
  state_->crawlActive = true;
  view_->set_status_ticks(true);
}

void BrowserCrawl::finish() {
  stop(false);
  view_->html_navigate(kBlankPage, false);
  if (view_->window_visible()) view_->request_hide();
  list_collected_ids(ids_, state_->isTmall, crawlView_);
  if (ended_) ended_();
}

void BrowserCrawl::abandon() {
  state_->crawlActive = false;
  view_->set_status_ticks(false);
  heldDocuments_.clear();
  if (reading_ > 0) view_->abandon_read();
}

void BrowserCrawl::stop(bool restoreControls) {
  state_->crawlActive = false;
  view_->set_status_ticks(false);
  if (restoreControls && ended_) ended_();
}

void BrowserCrawl::step(HtmlEvent event, const std::string* address) {
  if (reading_ > 0) {
    // The view is waiting for a page read: no step runs inside it.
    if (event == HtmlEvent::kDocumentComplete && address != nullptr) {
      if (heldDocuments_.size() == kMaxHeldDocuments) heldDocuments_.pop_front();
      heldDocuments_.push_back(*address);
    }
    return;
  }
  run_step(event, address);
  while (reading_ == 0 && !heldDocuments_.empty()) {
    const std::string held = heldDocuments_.front();
    heldDocuments_.pop_front();
    run_step(HtmlEvent::kDocumentComplete, &held);
  }
}

int BrowserCrawl::read_url(std::string* address) {
  ++reading_;
  const int rc = view_->html_get_url(address);
  --reading_;
  return rc;
}

int BrowserCrawl::read_element(const std::string& elementId, std::string* contents) {
  ++reading_;
  const int rc = view_->html_get_element_contents(elementId, contents);
  --reading_;
  return rc;
}

int BrowserCrawl::read_body(std::string* contents) {
  ++reading_;
  const int rc = view_->html_get_body_contents(contents);
  --reading_;
  return rc;
}

bool BrowserCrawl::on_category_page(const std::string& address) const {
  return regex_test(address, field(kFieldCategoryAddress)) ||
         address.find(state_->categoryBase) != std::string::npos;
}

void BrowserCrawl::run_step(HtmlEvent event, const std::string* address) {
  if (!state_->crawlActive) return;
  if (event == HtmlEvent::kDocumentComplete && address != nullptr) {
    state_->lastUrl = *address;
    state_->documentSeen = true;
    shownForDocument_ = false;
  } else if (!state_->documentSeen || state_->bodyMode) {
    return;
  }
  if (state_->lastUrl.size() == std::strlen(kBlankPage) &&
      str_starts_with_ci(state_->lastUrl.c_str(), kBlankPage)) {
    return;
  }

  if (!on_category_page(state_->lastUrl)) {
    // A login or a security check: the user deals with it in the window.
    // Shown once for each document: a tick on a page the user has closed the window
    // on does not bring it back.
    if (view_->window_visible() || shownForDocument_) return;
    shownForDocument_ = true;
    view_->browser_window_open();
    // Steps run while the window was shown may have moved the crawl on, or ended it.
    if (!state_->crawlActive) return;
    std::string current;
    if (read_url(&current) != 0 || !state_->crawlActive || current != state_->lastUrl) return;
    if (on_category_page(state_->lastUrl)) return;
    // The user closed the window without leaving the page.
    crawlView_->append_message(kBrowserCrawlCancelledText);
    stop(true);
    return;
  }

  if (view_->window_visible()) view_->request_hide();
  if (state_->pagesRead >= browser_page_number(state_->lastUrl)) return;  // read already
  if (state_->lastUrl.find(state_->categoryBase) == std::string::npos) return;

  std::string content;
  if (!state_->bodyMode) {
    if (read_element(field(kFieldListElementTaobao), &content) != 0) {
      if (!state_->crawlActive) return;
      crawlView_->append_message(kBrowserCrawlElementErrorText);
      // Shown to the user; the fetch controls stay off until the dialog is opened again.
      stop(false);
      view_->browser_window_open();
      view_->html_navigate(kBlankPage, false);
      return;
    }
  } else if (read_body(&content) != 0) {
    if (!state_->crawlActive) return;
    crawlView_->append_message(kBrowserCrawlBodyErrorText);
    return;
  }
  // The state may have moved on while the page was read.
  if (!state_->crawlActive) return;

  const std::string& noItems = field(kFieldNoItemsTaobao);
  if (!noItems.empty() && content.find(noItems) != std::string::npos) {
    stop(false);
    view_->html_navigate(kBlankPage, false);
    if (view_->window_visible()) view_->request_hide();
    crawlView_->append_message(kCrawlNoItemsText);
    if (ended_) ended_();
    return;
  }
  if (state_->pageCount == -1) {
    state_->pageCount = extract_page_count(content, field(kFieldPageCountTaobao));
    state_->pageNo = 1;
  }

  if (const auto end = regex_find(content, field(kFieldRegionEndTaobao))) {
    content.resize(*end);
    ++state_->pagesRead;
    if (state_->pageNo == 1)
      crawlView_->append_message(str_printf("共 %d 页。\r\n正在读取第 1 页...", state_->pageCount));
    extract_category_ids(content, field(kFieldItemIdTaobao), ids_);
    if (crawl_id_limit_reached(ids_)) {
      finish();
      crawlView_->append_message(kCrawlIdLimitText);
      return;
    }
    if (state_->pageCount > 1 && state_->pageNo < state_->pageCount) {
      crawlView_->append_message(str_printf("正在读取第 %d 页...", state_->pageNo + 1));
      ++state_->pageNo;
      state_->documentSeen = false;
      view_->html_navigate(category_page_address(state_->categoryUrl, state_->pageNo), true);
    } else {
      finish();
    }
    return;
  }

  // The list is not in the page yet: later events try again, or the list comes from
  // the asynchronous address the page names.
  if (!config_ || !config_->followAsync || state_->bodyMode) return;
  std::string holder;
  if (read_element(field(kFieldAsyncElementTaobao), &holder) != 0) {
    if (!state_->crawlActive) return;
    crawlView_->append_message(kBrowserCrawlAsyncErrorText);
    return;
  }
  if (!state_->crawlActive) return;
  std::string async;
  if (!extract_async_address(holder, field(kFieldAsyncAddressTaobao), &async)) return;
  // The address comes from the page's markup, where "&" is written "&amp;".
  async = str_replaced(async, "&amp;", "&");
  std::string root;
  if (!site_root(state_->categoryBase, &root)) return;
  state_->bodyMode = true;
  start(root + async);
}

}  // namespace zuzi
