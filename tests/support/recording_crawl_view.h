// A crawl view that records every call in order, for the tests of both crawls.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "intake/category_crawl.h"
#include "util/ptr_list.h"

namespace zuzi::test {

using Strings = std::vector<std::string>;

// Records every call as one text: "clear", "msg:TEXT", "list:A|B", "count:TEXT", "add:1".
class RecordingView : public CrawlView {
 public:
  void clear_messages() override { calls.push_back("clear"); }
  void append_message(std::string_view text) override {
    calls.push_back("msg:" + std::string(text));
  }
  void show_item_addresses(const Strings& addresses) override {
    std::string joined;
    for (const std::string& a : addresses) joined += (joined.empty() ? "" : "|") + a;
    calls.push_back("list:" + joined);
  }
  void set_count_text(std::string_view text) override {
    calls.push_back("count:" + std::string(text));
  }
  void set_add_enabled(bool enabled) override { calls.push_back(enabled ? "add:1" : "add:0"); }

  Strings calls;
};

// What every crawl says first.
inline const Strings kStart = {"clear", "count:", "add:0", "msg:批量获取宝贝地址..."};

// The strings of a list of ids, in order.
inline Strings ids_of(const PtrList* list) {
  Strings out;
  for (int32_t i = 0; i < list->count; ++i)
    out.emplace_back(static_cast<const char*>(ptr_list_get(list, i)));
  return out;
}

inline Strings cat(std::initializer_list<Strings> parts) {
  Strings out;
  for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace zuzi::test
