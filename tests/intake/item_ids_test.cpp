/*
 * Checks how item ids are pulled out of free text and how a typed list of addresses is accepted or
 * refused. The search pattern is built from marketplace labels in the installed settings, so a
 * test that changes them must restore the defaults for those after it. The list check builds on
 * the same idea of an id: it counts distinct ids and hands over a list only when it accepts the
 * text.
 */
#include "intake/item_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"

namespace zuzi {
namespace {

// Returns plain strings, copied before the owner goes out of scope with the list. The result must
// be 1 even when nothing matches, since finding no id is not a failure.
std::vector<std::string> ids_of(std::string_view text) {
  PtrListOwner list(ptr_list_new(128, 8));
  std::string error;
  EXPECT_EQ(extract_item_ids(text, list.list, &error), 1) << error;
  std::vector<std::string> out;
  for (int i = 0; i < list.list->count; ++i) {
    out.emplace_back(static_cast<const char*>(ptr_list_get(list.list, i)));
  }
  return out;
}

using Ids = std::vector<std::string>;

// The pattern runs greedily up to the next blank, so the last id or item_num_id in an address
// wins: id=123&item_num_id=456 gives 456. Repeats are dropped by id alone, whichever marketplace
// they came from, and the order of first appearance is kept.
TEST(ExtractItemIds, TakesTheIdOfEveryAddress) {
  struct Case {
    const char* what;
    std::string text;
    Ids expected;
  } cases[] = {
      {"taobao", "https://item.taobao.com/item.htm?id=123", {"123"}},
      {"tmall with more parameters",
       "https://detail.tmall.com/item.htm?spm=a1z&id=4567&sku=1",
       {"4567"}},
      {"same id on both marketplaces",
       "http://item.taobao.com/item.htm?id=5\r\n"
       "https://detail.tmall.com/item.htm?id=5&x=1",
       {"5"}},
      {"last qualifying parameter",
       "https://item.taobao.com/item.htm?id=123&item_num_id=456",
       {"456"}},
      {"capitals", "HTTP://ITEM.TAOBAO.COM/ITEM.HTM?ID=77", {"77"}},
      {"hk domain", "https://world.taobao.hk/item.htm?id=8", {"8"}},
      {"other top-level domain", "https://item.taobao.net/item.htm?id=9", {}},
      {"vertical bar separator", "https://item.taobao.com/x.htm|id=10", {"10"}},
      {"parameter name must be whole", "https://item.taobao.com/item.htm?xid=11", {}},
      {"no path", "https://item.taobao.com?id=12", {}},
      {"first appearance order, no repeats",
       "taobao.com/a?id=3 tmall.com/b?id=1\ntaobao.com/c?id=3\ttmall.hk/d?id=2",
       {"3", "1", "2"}},
      {"surrounded by other text",
       "看这个宝贝https://item.taobao.com/item.htm?id=13，很好",
       {"13"}},
      {"unknown marketplace", "https://item.example.com/item.htm?id=14", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(c.text), c.expected) << c.what;
  }
}

// The dot in a.b is escaped, so x.axb.com does not match.
TEST(ExtractItemIds, LabelsComeFromTheSettingsAndMatchLiterally) {
  Settings s = default_settings();
  s.thirdLabel = "a.b";
  settings_install(s);
  EXPECT_EQ(ids_of("http://x.a.b.com/p?id=1 http://x.axb.com/p?id=2"), Ids{"1"});
  EXPECT_EQ(item_address_pattern(),
            "(taobao|tmall|a\\.b)\\.(com|hk)/[\\S]+[?|&](id|item_num_id)=(\\d+)");

  // An empty label must leave the alternation altogether; as an empty alternative it would let any
  // .com or .hk host through.
  s.thirdLabel = "";
  settings_install(s);
  EXPECT_EQ(item_address_pattern(), "(taobao|tmall)\\.(com|hk)/[\\S]+[?|&](id|item_num_id)=(\\d+)");

  s.taobaoLabel = s.tmallLabel = "";
  settings_install(s);
  EXPECT_EQ(ids_of("https://item.taobao.com/item.htm?id=1"), Ids{});
  settings_install(default_settings());
}

// Makes count addresses with consecutive ids from first, one to a line.
std::string addresses(int first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "https://item.taobao.com/item.htm?id=" + std::to_string(first + i) + "\r\n";
  }
  return text;
}

// The limit applies to distinct ids: 1000 addresses given twice pass with 1000 ids, while 1001
// different ones are refused.
TEST(CheckItemAddresses, RefusesWithTheDialogMessages) {
  struct Case {
    const char* what;
    std::string text;
    AddCheck check;
    const char* message;
    int count;
  } cases[] = {
      {"blanks only", " \r\n\t \r\n", AddCheck::kEmpty, "请输入宝贝地址", 0},
      {"nothing at all", "", AddCheck::kEmpty, "请输入宝贝地址", 0},
      {"no address", "hello\nhttps://example.com/?id=1", AddCheck::kNoAddress,
       "请输入正确的宝贝地址", 0},
      {"one", "\r\n  https://item.taobao.com/item.htm?id=1  \r\n", AddCheck::kOk, "", 1},
      {"exactly the limit", addresses(1, 1000), AddCheck::kOk, "", 1000},
      {"the limit with repeats", addresses(1, 1000) + addresses(1, 1000), AddCheck::kOk, "", 1000},
      {"one over the limit", addresses(1, 1001), AddCheck::kTooMany, "一次最多可以添加1000个宝贝。",
       0},
      {"far over the limit", addresses(1, 20000), AddCheck::kTooMany,
       "一次最多可以添加1000个宝贝。", 0},
  };
  for (const Case& c : cases) {
    // A pointer that is not null to begin with shows that a refusal really sets it to null.
    PtrList* ids = reinterpret_cast<PtrList*>(1);
    std::string message;
    EXPECT_EQ(check_item_addresses(c.text, &ids, &message), c.check) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
    if (c.check == AddCheck::kOk) {
      ASSERT_NE(ids, nullptr);
      EXPECT_EQ(ids->count, c.count) << c.what;
      EXPECT_EQ(std::string(static_cast<const char*>(ptr_list_get(ids, 0))), "1");
      // After kOk the list belongs to the caller, who has to free it.
      ptr_list_free(ids, 1);
    } else {
      EXPECT_EQ(ids, nullptr) << c.what;
    }
  }
}

}  // namespace
}  // namespace zuzi
