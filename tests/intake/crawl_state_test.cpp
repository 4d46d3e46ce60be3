/*
 * Checks the address handling for category pages: cleaning an address, giving it a page number,
 * telling the two marketplaces apart and cutting an address down to its origin. Each test feeds a
 * table of addresses through plain functions. The marketplace test also depends on the installed
 * settings, so it installs its own and puts the defaults back before it ends.
 */
#include "intake/crawl_state.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"

namespace zuzi {
namespace {

// Normalising renames each exact pageNo to rnd and turns the last # into &, so the pageNo appended
// afterwards is the only one in the address.
TEST(CrawlState, NormalisesCategoryAddresses) {
  struct Case {
    const char* name;
    std::string address;
    std::string normalised;
    std::string page2;
  } cases[] = {
      {"page number and fragment", "http://s.taobao.com/category.htm?cid=1&pageNo=3#list",
       "http://s.taobao.com/category.htm?cid=1&rnd=3&list",
       "http://s.taobao.com/category.htm?cid=1&rnd=3&list&pageNo=2&"},
      {"plain", "http://s.taobao.com/category.htm?cid=1", "http://s.taobao.com/category.htm?cid=1",
       "http://s.taobao.com/category.htm?cid=1&pageNo=2&"},
      {"every pageNo, only the last #", "http://h/c.htm?pageNo=1&pageNo=2#a#b",
       "http://h/c.htm?rnd=1&rnd=2#a&b", "http://h/c.htm?rnd=1&rnd=2#a&b&pageNo=2&"},
      {"case kept: PAGENO is not the parameter", "http://h/c.htm?PAGENO=4",
       "http://h/c.htm?PAGENO=4", "http://h/c.htm?PAGENO=4&pageNo=2&"},
      {"empty", "", "", "&pageNo=2&"},
  };
  for (const Case& c : cases) {
    const std::string normalised = normalise_category_address(c.address);
    EXPECT_EQ(normalised, c.normalised) << c.name;
    EXPECT_EQ(category_page_address(normalised, 2), c.page2) << c.name;
  }
}

// The label counts only between two dots, but anywhere in the address: demo.tmall.com matches
// inside a path, while tmall.com and a trailing .tmall do not. The third host needs a slash after
// it.
TEST(CrawlState, TmallAddressesAndItemPages) {
  Settings s = default_settings();
  s.thirdHost = "shop.example.hk";
  s.tmallItemHost = "detail.example.test";
  settings_install(s);
  struct Case {
    const char* address;
    bool tmall;
  } cases[] = {
      {"http://demo.tmall.com/category.htm", true},
      {"http://127.0.0.1:8/site/shop/demo.tmall.com/category.htm", true},
      {"http://demo.tmall/category.htm", false},
      {"http://tmall.com/category.htm", false},
      {"http://demo-shop.taobao.com/category.htm?from=.tmall", false},
      {"http://shop.example.hk/category.htm", true},
      {"http://shop.example.hk", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_tmall_address(c.address), c.tmall) << c.address;

  EXPECT_EQ(category_item_address("42", true), "http://detail.example.test/item.htm?id=42");
  EXPECT_EQ(category_item_address("42", false), "http://item.taobao.com/item.htm?id=42");

  // Without a third host, nothing but the label counts.
  settings_install(default_settings());
  EXPECT_FALSE(is_tmall_address("http://x/ /"));
}

TEST(CrawlState, SiteRoot) {
  struct Case {
    const char* address;
    bool ok;
    const char* root;
  } cases[] = {
      {"http://127.0.0.1:8080/site/shop/x/category.htm?a=//b", true, "http://127.0.0.1:8080"},
      {"https://shop.taobao.com/", true, "https://shop.taobao.com"},
      {"//h/p", true, "//h"},
      {"http://h", false, ""},
      {"h/p", false, ""},
  };
  for (const Case& c : cases) {
    // A preset value shows that a refused address leaves the output alone.
    std::string root = "untouched";
    EXPECT_EQ(site_root(c.address, &root), c.ok) << c.address;
    EXPECT_EQ(root, c.ok ? c.root : "untouched") << c.address;
  }
}

}  // namespace
}  // namespace zuzi
