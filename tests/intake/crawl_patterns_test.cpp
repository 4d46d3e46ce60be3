/*
 * Runs the regular-expression helpers of the category crawl on small texts: finding a marker,
 * reading the page count, finding a follow-up address and collecting item ids. The patterns are
 * data and may be wrong, so each helper also gets one that does not compile and must answer as if
 * nothing matched. Matches that leave the wanted group unset and matches of the empty string get
 * cases too.
 */
#include "intake/crawl_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_crawl_view.h"

namespace zuzi {
namespace {

using test::ids_of;

TEST(CrawlPatterns, FindAndTest) {
  // Positions count bytes, not characters: the two GBK characters take two bytes each, so "<end>"
  // is found at 4. A zero byte counts as one more byte and does not end the text.
  struct Case {
    const char* name;
    std::string text;
    std::string pattern;
    long long expected;  // position of the first match, -1 for none
  } cases[] = {
      {"first of several", "ab<div class=pagination>x<div class=pagination>",
       "<div class=(['\"]?)pagination", 2},
      {"caseless", "xx<DIV CLASS=\"PAGINATION\"", "<div class=(['\"]?)pagination", 2},
      {"no match", "nothing here", "pagination", -1},
      {"does not compile", "a(b", "a(b", -1},
      {"empty pattern matches at 0", "abc", "", 0},
      {"GBK bytes searched as they are", "\xc4\xe3\xba\xc3<end>", "<end>", 4},
      {"zero byte inside the text", std::string("a\0b<end>", 8), "<end>", 3},
  };
  for (const Case& c : cases) {
    std::optional<size_t> found = regex_find(c.text, c.pattern);
    EXPECT_EQ(found ? static_cast<long long>(*found) : -1, c.expected) << c.name;
    // Both functions must agree, and a match at position 0 is still a match; the empty pattern
    // would show a mix-up of 0 with "not found".
    EXPECT_EQ(regex_test(c.text, c.pattern), c.expected >= 0) << c.name;
  }
}

TEST(CrawlPatterns, PageCountIsGroupTwoOfTheLastMatch) {
  // Group 1 catches the opening quote, or nothing, and \1 demands the same before ">". The number
  // wanted is therefore in group 2: "1/12" gives 12.
  const std::string count = "class=([\"']?)page-info\\1>\\s*\\d+/(\\d+)";
  struct Case {
    const char* name;
    std::string page;
    std::string pattern;
    int expected;
  } cases[] = {
      {"one match", "<b class=page-info>1/3</b>", count, 3},
      {"last match counts", "<b class=page-info>1/3</b> <b class='page-info'>1/12</b>", count, 12},
      {"caseless", "<b CLASS=\"PAGE-INFO\">2/4</b>", count, 4},
      {"none", "<b class=pager>1/3</b>", count, -1},
      {"zero", "<b class=page-info>0/0</b>", count, 0},
      {"leading digits only", "n=17abc", "(n)=(\\w+)", 17},
      {"no digits", "n=abc", "(n)=(\\w+)", 0},
      {"held at the int bound", "n=99999999999999999999", "(n)=(\\d+)", 2147483647},
      // A match without group 2 is passed over; the last one that sets it counts.
      {"unset group 2 passed over", "n=5 m", "(n)=(\\d)|(m)", 5},
      {"only group 1", "n=5", "(n)=\\d", -1},
      // More groups than the room kept: group 2 is still read.
      {"more groups than room", "a5b", "(a)(\\d)(b)", 5},
      {"does not compile", "1/3", "(\\d+/(\\d+)", -1},
      // A pattern that matches the empty string steps on instead of looping.
      {"empty matches", "x9y", "()(\\d*)", 0},
  };
  // The results -1 and 0 differ: -1 means no match set group 2, 0 that the group was set without
  // digits or with a zero. For "x9y" the pattern also matches "9", but an empty match follows at
  // the end of the text, and the last match gives 0.
  for (const Case& c : cases) {
    EXPECT_EQ(extract_page_count(c.page, c.pattern), c.expected) << c.name;
  }
}

TEST(CrawlPatterns, AsyncAddressIsGroupOneOfTheFirstMatchThatSetsIt) {
  // "[^>]*?" keeps the search for value inside the same tag, and the group stops at a quote, space
  // or ">". "&amp;" is returned as it stands; decoding is left to the crawl.
  const std::string pattern = "class=[\"']?J_AsyncUrl[\"']?[^>]*?value=[\"']?([^\"'\\s>]+)";
  struct Case {
    const char* name;
    std::string page;
    std::string pattern;
    bool found;
    std::string address;
  } cases[] = {
      {"unquoted", "<input class=J_AsyncUrl value=/shop/list.htm?cid=1&amp;o=2>", pattern, true,
       "/shop/list.htm?cid=1&amp;o=2"},
      {"quoted, first of two",
       "<input class=\"J_AsyncUrl\" value=\"/a.htm\"><input class=J_AsyncUrl value=/b.htm>",
       pattern, true, "/a.htm"},
      {"none", "<input class=other value=/a.htm>", pattern, false, ""},
      {"first match without the group passed over", "x y=/z", "(?:x)|y=(\\S+)", true, "/z"},
      {"never the group", "xx", "x|(y)", false, ""},
      {"does not compile", "x", "(", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(extract_async_address(c.page, c.pattern, &out), c.found) << c.name;
    // The output may only be written on success, so a caller's earlier value survives a failed
    // search.
    EXPECT_EQ(out, c.found ? c.address : "untouched") << c.name;
  }
}

TEST(CrawlPatterns, CategoryIdsInOrderWithoutRepeats) {
  // Group 1 is the quote and group 2 the id. The scheme is optional, and parameters may precede
  // the id if they end in "&" or "&amp;", so "?spm=x&amp;id=1" yields 1. "(?:" groups do not
  // count, which keeps the id at number 2.
  const std::string pattern =
      "href=([\"']?)(?:https?:)?//item\\.taobao\\.com/item\\.htm\\?(?:[^\"'\\s>]*?&(?:amp;)?)?id=("
      "\\d+)";
  struct Case {
    const char* name;
    std::string region;
    std::string pattern;
    std::vector<std::string> before;  // already in the list
    std::vector<std::string> expected;
  } cases[] = {
      {"every form once, in order",
       "<a href=//item.taobao.com/item.htm?id=3&amp;spm=1><a "
       "href=\"//item.taobao.com/item.htm?id=3\">"
       "<a href='https://ITEM.TAOBAO.COM/item.htm?spm=x&amp;id=1'><a "
       "href=http://item.taobao.com/item.htm?a=b&id=2>",
       pattern,
       {},
       {"3", "1", "2"}},
      {"ids already listed stay where they are",
       "<a href=//item.taobao.com/item.htm?id=5>"
       "<a href=//item.taobao.com/item.htm?id=4>",
       pattern,
       {"4"},
       {"4", "5"}},
      {"other hosts ignored", "<a href=//detail.tmall.com/item.htm?id=9>", pattern, {}, {}},
      {"matches without group 2 passed over", "id=1 x id=2", "(x)|(?:id=(\\d))", {}, {"1", "2"}},
      {"does not compile", "id=1", "id=(\\d", {}, {}},
      {"empty matches step on", "a1b22", "()(\\d*)", {}, {"", "1", "22"}},
  };
  for (const Case& c : cases) {
    PtrListOwner list(ptr_list_new(4, 4));
    for (const std::string& id : c.before) ptr_list_append(list.list, strdup(id.c_str()));
    // Appends to the list it is given and skips ids already there, whether from an earlier page or
    // from this region. For "a1b22" the empty matches step on and give one empty id, then 1 and
    // 22.
    int added = extract_category_ids(c.region, c.pattern, list.list);
    EXPECT_EQ(ids_of(list.list), c.expected) << c.name;
    // The return value counts only newly added ids: with "4" listed before and 5 and 4 in the
    // region, it is 1.
    EXPECT_EQ(added, static_cast<int>(c.expected.size() - c.before.size())) << c.name;
  }
}

}  // namespace
}  // namespace zuzi
