// The direct category crawl: the pages of a category read with the HTTP client, their
// item ids collected, and the result listed. It reports to a crawl view: the category
// dialog's message area, count label and add button, or the console of zuzi-cli.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "intake/crawl_state.h"
#include "intake/crawler_config.h"
#include "util/ptr_list.h"

namespace zuzi {

class FetchCancel;

// What a crawl shows. Texts are UTF-8; "\r\n" inside a message is a line end. Called
// on the crawling thread: an implementation that owns windows moves each call onto
// its GUI thread and waits for it.
class CrawlView {
 public:
  virtual ~CrawlView() = default;
  // Empties the message area.
  virtual void clear_messages() = 0;
  // Appends the text and a line end at the end of the message area, scrolled to it.
  virtual void append_message(std::string_view textUtf8) = 0;
  // Replaces the message area by the item-page addresses, one a line.
  virtual void show_item_addresses(const std::vector<std::string>& addresses) = 0;
  virtual void set_count_text(std::string_view textUtf8) = 0;
  virtual void set_add_enabled(bool enabled) = 0;
};

// Pause after each later page, to keep the request rate to the marketplace low.
constexpr int CRAWL_PAGE_PAUSE_MS = 300;
// Asynchronous addresses followed at most this often in one crawl; a page that still
// points elsewhere then counts as a page without items.
constexpr int CRAWL_MAX_FOLLOW_UPS = 5;
// Ids a crawl collects at most, the most that can be added at once: the crawl stops
// reading pages once it holds them and keeps the first ones in order.
constexpr int32_t CRAWL_MAX_IDS = 1000;

enum class CrawlEnd {
  kListed,           // every page read; the ids listed (possibly none)
  kNoItems,          // no page count (and no asynchronous address left to follow)
  kFirstPageFailed,  // the first page could not be fetched
  kLaterPageFailed,  // a later page could not be fetched; nothing listed
  kCancelled,        // the cancel ended it; nothing more shown
  kStopped,          // the caller's stop came; ids holds what the pages read gave; nothing listed
};

// Messages of the crawl (UTF-8).
extern const char kCrawlStartText[];  // "批量获取宝贝地址..."
extern const char kCrawlNoItemsText[];  // "没有找到任何宝贝，如有疑问请联系我们的客服。"
extern const char kCrawlLoginHintText[];  // "\r\n如果你确认该分类下存在宝贝列表，..."
extern const char kCrawlIdLimitText[];  // "已获取1000个宝贝，达到一次最多可以添加的数量。"

// The crawl of one category address (GBK, as typed), on the calling thread: ids is
// emptied and receives the item ids of every page in order of first appearance;
// state receives isTmall, the normalised address and the page count. Once the ids
// reach CRAWL_MAX_IDS no further page is read: the first ones are listed, followed by
// kCrawlIdLimitText. A cancel (which may be null) ends the fetch in flight and the
// pause between pages at once; the crawl then returns kCancelled without another call
// to the view. With stop, a stop set while a page is read ends the crawl once that
// page's ids are collected (kStopped, nothing listed).
CrawlEnd crawl_category_direct(std::string_view addressGbk, const CrawlerConfig& config,
                               PtrList* ids, CrawlState* state, CrawlView* view,
                               FetchCancel* cancel = nullptr,
                               const std::atomic<bool>* stop = nullptr);

// Drops the ids past CRAWL_MAX_IDS; true when the list holds that many.
bool crawl_id_limit_reached(PtrList* ids);

// The message area replaced by the item-page address of every id (the Tmall form when
// isTmall), the count label "共 %d 个宝贝", the add button enabled when there is an id.
void list_collected_ids(const PtrList* ids, bool isTmall, CrawlView* view);

// The address check before a crawl: the category address pattern (field 22) matches.
// A configuration without field 22 accepts no address.
bool is_category_address(const CrawlerConfig& config, std::string_view addressGbk);

}  // namespace zuzi
