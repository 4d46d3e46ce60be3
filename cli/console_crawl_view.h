// The crawl view of zuzi-cli: the message area's lines go to standard error (UTF-8, a
// "\r\n" inside a message is a line end), the count label's text after them; the listed
// item-page addresses go to a stream of their own, one a line.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "intake/category_crawl.h"
#include "util/ptr_list.h"

namespace zuzi::cli {

class ConsoleCrawlView : public CrawlView {
 public:
  // messages: the message area's lines; addresses: the listed addresses, or null to
  // leave them out. Neither is owned.
  ConsoleCrawlView(std::FILE* messages, std::FILE* addresses)
      : messages_(messages), addresses_(addresses) {}

  void clear_messages() override {}
  void append_message(std::string_view textUtf8) override;
  void show_item_addresses(const std::vector<std::string>& addresses) override;
  void set_count_text(std::string_view textUtf8) override;
  void set_add_enabled(bool) override {}

 private:
  std::FILE* messages_;
  std::FILE* addresses_;
};

// The category crawl of zuzi-cli crawl and pack --category, after core start-up: the
// crawler configuration loaded (on failure its error text, status 1), the address
// checked against the category address pattern ("请输入一个正确的宝贝分类地址",
// status 2), then the direct crawl into ids. Returns 0 when ids were listed, 1 when
// none were (no items, a failed page), 2 for a bad address. With stop, a stop ends the
// crawl after the current page: the addresses collected so far are listed, with
// "获取宝贝地址已中止，共 %d 个宝贝。" among the messages; status 1.
int console_crawl(const std::string& addressUtf8, PtrList* ids, ConsoleCrawlView* view,
                  const std::atomic<bool>* stop = nullptr);

}  // namespace zuzi::cli
