/*
 * Reads a category page by page over HTTP, gathers item ids into the caller's list and shows them
 * as item addresses. Each round fetches a first page and takes the page count from it; without
 * one, the page may name another address, and a new round starts with that. Otherwise the
 * remaining pages follow one by one until the count, the id limit, a failure, a stop or a cancel
 * ends the run. Progress goes into the crawl state as it happens, and the id list keeps what was
 * gathered even when nothing is listed.
 */
#include "intake/category_crawl.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "intake/crawl_patterns.h"
#include "util/fetch_cancel.h"
#include "util/http_get.h"
#include "util/text.h"

namespace zuzi {

const char kCrawlStartText[] = "批量获取宝贝地址...";
const char kCrawlNoItemsText[] = "没有找到任何宝贝，如有疑问请联系我们的客服。";
const char kCrawlIdLimitText[] = "已获取1000个宝贝，达到一次最多可以添加的数量。";
const char kCrawlLoginHintText[] =
    "\r\n如果你确认该分类下存在宝贝列表，可以尝试勾选下面的登录淘宝网获取宝贝分类，然后重试。";

namespace {

// The page's item region: from the start marker up to where the end pattern first
// matches after it; the whole page when either is not found.
std::string_view item_region(std::string_view page, const CrawlerConfig& config, bool isTmall) {
  const std::string* marker = config.pick(kFieldRegionStartTaobao, isTmall);
  const std::string* endPattern = config.pick(kFieldRegionEndTaobao, isTmall);
  if (marker == nullptr || endPattern == nullptr) return page;
  const size_t start = page.find(*marker);
  if (start == std::string_view::npos) return page;
  // The search starts behind the marker, but the region keeps the marker. With the marker at 100,
  // 10 bytes long, and the end pattern matching 50 bytes into the rest, searchFrom is 110 and the
  // region is the 60 bytes from 100 up to 160.
  const size_t searchFrom = start + marker->size();
  std::optional<size_t> end = regex_find(page.substr(searchFrom), *endPattern);
  if (!end) return page;
  return page.substr(start, searchFrom + *end - start);
}

// The view points into the result's own buffer, so it must not be used once the result is reset.
std::string_view body_of(const HttpResult& r) {
  return std::string_view(r.body, static_cast<size_t>(r.bodyLength));
}

void report_fetch_error(const HttpResult& r, CrawlView* view) {
  view->append_message("错误:");
  view->append_message(r.error != nullptr ? r.error : "");
}

void collect_ids(std::string_view page, const CrawlerConfig& config, bool isTmall, PtrList* ids) {
  const std::string* idPattern = config.pick(kFieldItemIdTaobao, isTmall);
  if (idPattern == nullptr) return;
  extract_category_ids(item_region(page, config, isTmall), *idPattern, ids);
}

bool is_cancelled(const FetchCancel* cancel) { return cancel != nullptr && cancel->cancelled(); }

CrawlEnd list_up_to_limit(PtrList* ids, bool isTmall, CrawlView* view) {
  list_collected_ids(ids, isTmall, view);
  view->append_message(kCrawlIdLimitText);
  return CrawlEnd::kListed;
}

}  // namespace

// Trims from the tail, so the earliest ids survive; the list hands each removed entry back and it
// is freed here. With 1003 entries, indexes 1002, 1001 and 1000 go and the result is true; 999
// entries stay as they are and give false.
bool crawl_id_limit_reached(PtrList* ids) {
  while (ids->count > CRAWL_MAX_IDS) std::free(ptr_list_remove_at(ids, ids->count - 1));
  return ids->count >= CRAWL_MAX_IDS;
}

CrawlEnd crawl_category_direct(std::string_view addressGbk, const CrawlerConfig& config,
                               PtrList* ids, CrawlState* state, CrawlView* view,
                               FetchCancel* cancel, const std::atomic<bool>* stop) {
  auto stopped = [stop] { return stop != nullptr && stop->load(); };
  std::string address(addressGbk);  // the address this round was called with
  // Only the follow-up branch comes round again. followUps is 0 in the first round, so at most
  // five addresses are followed in six rounds; in the sixth it is 5, and a page still without a
  // count ends as one without items.
  for (int followUps = 0;; ++followUps) {
    ptr_list_clear(ids, 1);
    view->clear_messages();
    view->set_count_text("");
    view->set_add_enabled(false);
    view->append_message(kCrawlStartText);

    const std::string normalised = normalise_category_address(address);
    const bool isTmall = is_tmall_address(normalised);
    state->isTmall = isTmall;
    state->categoryUrl = normalised;
    // With no '?' in the address, rfind gives npos and the whole address becomes the base.
    state->categoryBase = normalised.substr(0, normalised.rfind('?'));
    state->pageCount = -1;
    state->pageNo = -1;
    state->pagesRead = 0;
    const std::string* cookieField = config.pick(kFieldCookieTaobao, isTmall);
    const char* cookie =
        cookieField != nullptr && !cookieField->empty() ? cookieField->c_str() : nullptr;

    if (stopped()) return CrawlEnd::kStopped;
    HttpResultPtr first(http_get(normalised.c_str(), cookie, 1, 0, cancel));
    // Asked before ok, so that a fetch cut short by the cancel is not reported as an error.
    if (is_cancelled(cancel)) return CrawlEnd::kCancelled;
    if (first->ok == 0) {
      report_fetch_error(*first, view);
      return CrawlEnd::kFirstPageFailed;
    }
    const std::string_view page = body_of(*first);
    const std::string* countPattern = config.pick(kFieldPageCountTaobao, isTmall);
    const int pageCount = countPattern != nullptr ? extract_page_count(page, *countPattern) : -1;
    state->pageCount = pageCount;

    if (pageCount <= 0 && followUps < CRAWL_MAX_FOLLOW_UPS) {
      const std::string* asyncPattern = config.pick(kFieldAsyncAddressTaobao, isTmall);
      std::string found;
      if (asyncPattern != nullptr && extract_async_address(page, *asyncPattern, &found)) {
        found = str_replaced(found, "&amp;", "&");
        std::string root;
        site_root(address, &root);
        address = root + found;
        continue;
      }
    }

    if (pageCount <= 0) {
      view->append_message(kCrawlNoItemsText);
      if (config.login_option_visible()) view->append_message(kCrawlLoginHintText);
      return CrawlEnd::kNoItems;
    }

    view->append_message("共 " + std::to_string(pageCount) + " 页。\r\n正在读取第 1 页...");
    state->pageNo = 1;
    collect_ids(page, config, isTmall, ids);
    state->pagesRead = 1;
    first.reset();
    if (crawl_id_limit_reached(ids)) return list_up_to_limit(ids, isTmall, view);

    for (int pageNo = 2; pageNo <= pageCount; ++pageNo) {
      if (stopped()) return CrawlEnd::kStopped;
      view->append_message("正在读取第 " + std::to_string(pageNo) + " 页...");
      state->pageNo = pageNo;
      const std::string pageAddress = category_page_address(normalised, pageNo);
      HttpResultPtr later(http_get(pageAddress.c_str(), cookie, 1, 0, cancel));
      if (is_cancelled(cancel)) return CrawlEnd::kCancelled;
      if (later->ok == 0) {
        report_fetch_error(*later, view);
        return CrawlEnd::kLaterPageFailed;
      }
      collect_ids(body_of(*later), config, isTmall, ids);
      state->pagesRead = pageNo;
      later.reset();
      if (crawl_id_limit_reached(ids)) return list_up_to_limit(ids, isTmall, view);
      // Asked before the pause so that a stop need not wait it out; one that comes during the
      // pause is seen before the next page is fetched, if there is one.
      if (stopped()) return CrawlEnd::kStopped;
      // The pause follows the last page too: three pages mean two pauses, 600 ms in all. A cancel
      // cuts it short, while the plain sleep runs its full time.
      if (cancel != nullptr) {
        if (!cancel->pause(std::chrono::milliseconds(CRAWL_PAGE_PAUSE_MS))) {
          return CrawlEnd::kCancelled;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(CRAWL_PAGE_PAUSE_MS));
      }
    }

    list_collected_ids(ids, isTmall, view);
    return CrawlEnd::kListed;
  }
}

void list_collected_ids(const PtrList* ids, bool isTmall, CrawlView* view) {
  std::vector<std::string> addresses;
  addresses.reserve(static_cast<size_t>(ids->count));
  for (int32_t i = 0; i < ids->count; ++i) {
    const char* id = static_cast<const char*>(ptr_list_get(ids, i));
    std::string address = category_item_address(id, isTmall);
    // An address of plain ASCII bytes reads the same in GBK and UTF-8, so it is moved on
    // unconverted.
    addresses.push_back(has_high_byte(address) ? gbk_to_utf8(address) : std::move(address));
  }
  view->show_item_addresses(addresses);
  view->set_count_text("共 " + std::to_string(ids->count) + " 个宝贝");
  view->set_add_enabled(ids->count > 0);
}

bool is_category_address(const CrawlerConfig& config, std::string_view addressGbk) {
  const std::string* pattern = config.field(kFieldCategoryAddress);
  return pattern != nullptr && regex_test(addressGbk, *pattern);
}

}  // namespace zuzi
