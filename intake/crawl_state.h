// The progress of a category crawl, and the address rules both crawls share.
#pragma once

#include <string>
#include <string_view>

namespace zuzi {

struct CrawlState {
  bool isTmall = false;      // the current category address is a Tmall one
  std::string categoryUrl;   // the normalised category address
  std::string categoryBase;  // categoryUrl cut at its last "?"
  int pageCount = -1;        // total pages; -1 until found
  int pageNo = -1;           // page being read; -1 none
  int pagesRead = 0;         // pages whose ids have been taken
  bool crawlActive = false;  // a browser-driven crawl is running
  bool documentSeen = false;
  bool bodyMode = false;  // the browser crawl reads the whole page body
  std::string lastUrl;    // address of the last completed document
};

// The one crawl state of the process (the category dialog's). Written by one crawl
// at a time; the dialog's controls keep a second one from starting meanwhile.
CrawlState& crawl_state();

// Every "pageNo=" becomes "rnd=" (so that the crawl's own page parameter counts), then
// the last "#", if any, becomes "&".
std::string normalise_category_address(std::string_view address);

// Later pages: the normalised address followed by "&pageNo=N&".
std::string category_page_address(std::string_view normalised, int pageNo);

// The address contains the Tmall host label between dots (".tmall."), or the third
// marketplace host followed by a slash (when that host is configured).
bool is_tmall_address(std::string_view address);

// The address up to, not including, the first "/" after the first "//"; false (and
// *root untouched) when either is missing.
bool site_root(std::string_view address, std::string* root);

// http://HOST/item.htm?id=ID with the Tmall or the Taobao item-page host.
std::string category_item_address(std::string_view id, bool isTmall);

}  // namespace zuzi
