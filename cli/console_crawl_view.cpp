/*
 * Runs a category crawl for the command line and writes what the crawler reports to two stdio
 * streams. console_crawl loads the configuration, converts and checks the address, then hands the
 * view to the crawler. After a stop, the ids collected so far go through the same view behind a
 * filter that lets only addresses pass.
 */
#include "cli/console_crawl_view.h"

#include <memory>

#include "intake/crawl_state.h"
#include "intake/crawler_config.h"
#include "util/text.h"

namespace zuzi::cli {
namespace {

// The text with "\r\n" (and a lone "\n") as line ends, ending in one.
std::string as_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' directly before '\n' is dropped: "a\r\nb" becomes "a\nb\n". An empty text still
    // gives one line end.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  out += '\n';
  return out;
}

void write_all(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Passes the listed addresses on and nothing else.
class AddressesOnly : public CrawlView {
 public:
  explicit AddressesOnly(CrawlView* to) : to_(to) {}
  void clear_messages() override {}
  void append_message(std::string_view) override {}
  void show_item_addresses(const std::vector<std::string>& addresses) override {
    to_->show_item_addresses(addresses);
  }
  void set_count_text(std::string_view) override {}
  void set_add_enabled(bool) override {}

 private:
  CrawlView* to_;
};

}  // namespace

void ConsoleCrawlView::append_message(std::string_view textUtf8) {
  write_all(messages_, as_lines(textUtf8));
}

void ConsoleCrawlView::show_item_addresses(const std::vector<std::string>& addresses) {
  if (addresses_ == nullptr) return;
  std::string out;
  for (const std::string& a : addresses) out += a + "\n";
  write_all(addresses_, out);
}

void ConsoleCrawlView::set_count_text(std::string_view textUtf8) {
  // as_lines would turn an empty text into a blank line, so an empty count is dropped here.
  if (!textUtf8.empty()) write_all(messages_, as_lines(textUtf8));
}

int console_crawl(const std::string& addressUtf8, PtrList* ids, ConsoleCrawlView* view,
                  const std::atomic<bool>* stop) {
  std::string error;
  if (!crawler_config_load(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Held to the end of the function, so the object behind *config stays alive while the crawl uses
  // it.
  std::shared_ptr<const CrawlerConfig> config = crawler_config();
  const std::string addressGbk = utf8_to_gbk(addressUtf8);
  if (!is_category_address(*config, addressGbk)) {
    std::fputs("请输入一个正确的宝贝分类地址\n", stderr);
    return 2;
  }
  CrawlEnd end =
      crawl_category_direct(addressGbk, *config, ids, &crawl_state(), view, nullptr, stop);
  if (end == CrawlEnd::kStopped) {
    // The addresses go out as a finished crawl lists them; the count line says why
    // the list may be short.
    AddressesOnly addresses(view);
    list_collected_ids(ids, crawl_state().isTmall, &addresses);
    view->append_message("获取宝贝地址已中止，共 " + std::to_string(ids->count) + " 个宝贝。");
    return 1;
  }
  // A finished listing without ids also counts as a failure, so status 0 means there is at least
  // one id.
  return end == CrawlEnd::kListed && ids->count > 0 ? 0 : 1;
}

}  // namespace zuzi::cli
