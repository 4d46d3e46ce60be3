// Category pages come from the marketplace and their patterns from the configuration
// service: the page scanning of both crawls (page count, asynchronous address, item
// ids, the item region between its markers, the page number of an address) must hold
// up against any bytes. The input is a page scanned with the sample's patterns; when it
// holds a zero byte, what comes before it is the pattern and the rest the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "intake/browser_crawl.h"
#include "intake/crawl_patterns.h"
#include "util/ptr_list.h"

namespace {

struct Patterns {
  const char* pageCount;
  const char* regionStart;
  const char* regionEnd;
  const char* itemId;
  const char* asyncAddress;
};

// The sample's patterns (service/sample/crawler.txt), Taobao and Tmall.
constexpr Patterns kSample[] = {
    {R"(class=(["']?)page-info\1>\s*\d+/(\d+))", R"(<div class="shop-items">)",
     R"(<div class=(["']?)shop-pager-bottom)",
     R"(href=(["']?)(?:https?:)?//item\.taobao\.com/item\.htm\?(?:[^"'\s>]*?&(?:amp;)?)?id=(\d+))",
     R"(class=["']?J_AsyncUrl["']?[^>]*?value=["']?([^"'\s>]+))"},
    {R"(class=(["']?)ui-page-s-len\1>\s*\d+/(\d+))", R"(<div class="item-area">)",
     R"(<div class=(["']?)pagination)",
     R"(href=(["']?)(?:https?:)?//detail\.tmall\.com/item\.htm\?(?:[^"'\s>]*?&(?:amp;)?)?id=(\d+))",
     R"(class=["']?J_TAsyncUrl["']?[^>]*?value=["']?([^"'\s>]+))"},
};

void scan(std::string_view page, const Patterns& p) {
  using namespace zuzi;
  (void)extract_page_count(page, p.pageCount);
  std::string async;
  if (extract_async_address(page, p.asyncAddress, &async) &&
      page.find(async) == std::string_view::npos)
    std::abort();
  // The item region: from the start marker to where the end pattern matches after it.
  std::string_view region = page;
  if (const size_t start = page.find(p.regionStart); start != std::string_view::npos) {
    const size_t from = start + std::strlen(p.regionStart);
    if (const auto end = regex_find(page.substr(from), p.regionEnd)) {
      if (*end > page.size() - from) std::abort();
      region = page.substr(start, from + *end - start);
    }
  }
  PtrList* ids = ptr_list_new_default();
  const int added = extract_category_ids(region, p.itemId, ids);
  if (added != ids->count) std::abort();
  for (int32_t i = 0; i < ids->count; ++i) {
    const char* id = static_cast<const char*>(ptr_list_get(ids, i));
    if (region.find(id) == std::string_view::npos) std::abort();
  }
  ptr_list_free(ids, 1);
  (void)regex_test(page, p.regionEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  if (zero == std::string_view::npos) {
    for (const Patterns& p : kSample) scan(input, p);
    (void)zuzi::browser_page_number(input);
    return 0;
  }
  const std::string pattern(input.substr(0, zero));
  const std::string_view page = input.substr(zero + 1);
  const Patterns fuzzed{pattern.c_str(), pattern.c_str(), pattern.c_str(), pattern.c_str(),
                        pattern.c_str()};
  scan(page, fuzzed);
  return 0;
}
