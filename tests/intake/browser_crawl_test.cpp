// The browser-driven crawl as a state machine, against a fake view whose pages are
// written here as a browser serialises the sample shop's markup.
#include "intake/browser_crawl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/fake_html_view.h"
#include "support/recording_crawl_view.h"
#include "util/text.h"

namespace zuzi::test {
namespace {

// Drives a crawl from start to end without a browser. A case fills the fake view's pages, calls
// fetch(), then fires documents and status ticks by hand; the view passes each one to the crawl's
// step(), which reads the list, asks for the next page or ends. Results show in the shared id
// list, the crawl state, the view's record of reads, loads and openings, and the recorded
// messages, which are compared whole and in order. Pages must be in place before the event that
// reads them, since an absent element or body counts as a failed read.
const std::string kOrigin = "http://shop.example.test";
const std::string kEndpoint = kOrigin + "/site/go?url=";
const std::string kCategory = kOrigin + "/site/shop/demo-shop.taobao.com/category.htm?cid=101";
const std::string kLogin = kOrigin + "/site/login.htm?back=%2Fsite%2Fshop%2Fdemo-shop.taobao.com";
const std::string kCheck = kOrigin + "/site/sec/check.htm?back=%2Fsite%2Fshop";

// The first page has no pageNo, and later ones carry it with a trailing "&", as the crawl itself
// writes them: page 2 is the category address plus "&pageNo=2&". The fake pages are looked up by
// this exact text.
std::string page_address(int page) {
  return page == 1 ? kCategory : kCategory + "&pageNo=" + std::to_string(page) + "&";
}

// One digit gives a twelve-digit id: 3 becomes 610000000003.
std::string id_of(int n) { return "61000000000" + std::to_string(n); }

// The list element of a page as the browser serialises it: page count, item region,
// the pager that ends it.
std::string list_html(int page, int count, std::initializer_list<int> items) {
  // The "1/3" written here is where the crawl finds its page count; a case that passes count 3
  // expects pageCount 3 and two further page requests.
  std::string html = "<div class=\"filter\"><span class=\"page-info\">" + std::to_string(page) +
                     "/" + std::to_string(count) + "</span></div>\n<div class=\"shop-items\">\n";
  // Each link has no scheme and has "&amp;" right after the id, so the id has to be cut out of
  // serialised markup. The same number may be given on two pages to test that repeats are dropped.
  for (int n : items)
    html += "<dl class=\"item\"><dt class=\"photo\"><a href=\"//item.taobao.com/item.htm?id=" +
            id_of(n) + "&amp;spm=zuzi.1\" target=\"_blank\">" + utf8_to_gbk("宝贝") +
            "</a></dt></dl>\n";
  html += "</div>\n<div class=\"shop-pager-bottom\">" + std::to_string(page) + "</div>\n";
  return html;
}

// The sample's crawler configuration (one field a line, '#' comments), in GBK.
std::shared_ptr<const CrawlerConfig> sample_config() {
  // If the file cannot be opened the loop reads nothing, and an empty configuration is parsed
  // without any message from here.
  std::ifstream in(std::string(ZUZI_SOURCE_DIR) + "/service/sample/crawler.txt");
  std::string line, joined;
  bool first = true;
  while (std::getline(in, line)) {
    // Only lines starting with "#" are dropped. An empty line still counts as an empty field,
    // because the position of a field matters once the lines are joined.
    if (!line.empty() && line[0] == '#') continue;
    // The 8 in the replacement is the length of "{origin}". The search starts over after each
    // replacement and ends because kOrigin does not contain the placeholder.
    for (size_t at = line.find("{origin}"); at != std::string::npos; at = line.find("{origin}"))
      line.replace(at, 8, kOrigin);
    // Fields are joined with "~" and none is put before the first, so lines a, b and c give
    // "a~b~c". The conversion to GBK comes last, over the whole text.
    joined += (first ? "" : "~") + line;
    first = false;
  }
  return std::make_shared<CrawlerConfig>(parse_crawler_config(utf8_to_gbk(joined)));
}

// Joins one crawl to a fake view, a message recorder and an id list. The crawl is given pointers
// to these members, so they are declared before crawl_: they exist when it is built and outlive it
// when the fixture is destroyed.
class BrowserCrawlTest : public ::testing::Test {
 public:
  BrowserCrawlTest()
      : ids_(ptr_list_new(256, 64)),
        crawl_(&view_, &messages_, ids_.list, &state_, [this] { ++ended_; }) {
    // The redirect endpoint comes from the installed settings, which the whole process shares. The
    // destructor puts the defaults back so that later tests do not go through this endpoint.
    Settings s = default_settings();
    s.redirectEndpoint = kEndpoint;
    settings_install(s);
    crawl_.set_config(sample_config());
    // Events go straight into step(), so when complete() or tick() returns the crawl has normally
    // reacted and a test can check at once. An event fired during a page read is held until that
    // read is over.
    view_.set_event_handler(
        [this](HtmlEvent event, const std::string* address) { crawl_.step(event, address); });
    // The leftover id shows that a new fetch empties the list; the first test checks this before
    // any page has arrived.
    ptr_list_append(ids_.list, strdup("999"));  // left from an earlier crawl
  }
  ~BrowserCrawlTest() override { settings_install(default_settings()); }

  // Body mode is switched off before the start, because a crawl that followed an asynchronous
  // address leaves it on and the new one must begin with the list element.
  void fetch(const std::string& address) {
    state_.bodyMode = false;
    crawl_.start(address);
  }

  // Copies the texts, so the result can be compared or kept after the list has changed.
  Strings ids() const {
    Strings out;
    for (int32_t i = 0; i < ids_.list->count; ++i)
      out.emplace_back(static_cast<const char*>(ptr_list_get(ids_.list, i)));
    return out;
  }

  // The form an address has in view_.loaded. view_.requested holds the plain address instead, so
  // the tests choose the list by what they want to check.
  static std::string through_endpoint(const std::string& address) {
    return navigation_address(address, true, kEndpoint);
  }

  // Three pages of the category: items 1-4, 5-8, 9-10.
  void add_three_pages() {
    view_.pages[page_address(1)].elements["J_ShopSearchResult"] = list_html(1, 3, {1, 2, 3, 4});
    view_.pages[page_address(2)].elements["J_ShopSearchResult"] = list_html(2, 3, {5, 6, 7, 8});
    // Item 3 was already on page 1, so the ten links of the three pages give nine ids.
    view_.pages[page_address(3)].elements["J_ShopSearchResult"] = list_html(3, 3, {9, 3});
  }

  FakeHtmlView view_;
  RecordingView messages_;
  PtrListOwner ids_;
  CrawlState state_;
  BrowserCrawl crawl_;
  int ended_ = 0;
};

// Ids in the order they were first met: 3 stays in its place from page 1 and is not added again
// after 9.
const Strings kThreePageIds = {id_of(1), id_of(2), id_of(3), id_of(4), id_of(5),
                               id_of(6), id_of(7), id_of(8), id_of(9)};

// The last messages of a crawl that found items: the addresses joined by "|", the number of ids,
// then the add control switched on. Two ids give one "|" and a count of 2.
Strings listed(const Strings& ids) {
  std::string joined;
  for (const std::string& id : ids)
    joined += (joined.empty() ? "" : "|") + std::string("http://item.taobao.com/item.htm?id=") + id;
  return {"list:" + joined, "count:共 " + std::to_string(ids.size()) + " 个宝贝", "add:1"};
}

TEST_F(BrowserCrawlTest, ThreePagesAreReadThroughTheRedirectEndpoint) {
  add_three_pages();
  fetch(kCategory + "&pageNo=7#list");
  // The "pageNo=" the user copied becomes "rnd=" and the "#" becomes "&". Without this the crawl
  // would take the address for page 7; "rnd" is not read as a page number, so it begins at page 1.
  const std::string normalised = kCategory + "&rnd=7&list";
  EXPECT_EQ(state_.categoryUrl, normalised);
  EXPECT_EQ(state_.categoryBase, kOrigin + "/site/shop/demo-shop.taobao.com/category.htm");
  EXPECT_TRUE(state_.crawlActive);
  EXPECT_TRUE(view_.ticking);
  ASSERT_EQ(view_.loaded, Strings{through_endpoint(normalised)});
  EXPECT_TRUE(ids().empty());

  // A status tick before any document does nothing.
  view_.tick();
  EXPECT_EQ(view_.reads, 0);

  // The pages arrive at the normalised address and its later-page forms.
  view_.pages[normalised] = view_.pages[page_address(1)];
  view_.pages[normalised + "&pageNo=2&"] = view_.pages[page_address(2)];
  view_.pages[normalised + "&pageNo=3&"] = view_.pages[page_address(3)];
  view_.complete(normalised);
  EXPECT_EQ(state_.pagesRead, 1);
  EXPECT_EQ(state_.pageCount, 3);
  ASSERT_EQ(view_.loaded.size(), 2u);
  EXPECT_EQ(view_.loaded[1], through_endpoint(normalised + "&pageNo=2&"));
  // Asking for page 2 clears the mark of a seen document. The next checks show that neither page 1
  // nor a tick causes a read while page 2 is awaited.
  EXPECT_FALSE(state_.documentSeen);

  // Page 1 completing again (a frame, say) does nothing; ticks while page 2 loads neither.
  const int readsAfterPage1 = view_.reads;
  view_.complete(normalised);
  view_.tick();
  EXPECT_EQ(view_.reads, readsAfterPage1);
  EXPECT_EQ(view_.loaded.size(), 2u);

  view_.complete(normalised + "&pageNo=2&");
  ASSERT_EQ(view_.loaded.size(), 3u);
  EXPECT_EQ(view_.loaded[2], through_endpoint(normalised + "&pageNo=3&"));
  view_.complete(normalised + "&pageNo=3&");

  EXPECT_FALSE(state_.crawlActive);
  EXPECT_FALSE(view_.ticking);
  EXPECT_EQ(ids(), kThreePageIds);
  EXPECT_EQ(view_.requested.back(), "about:blank");
  // The blank page is loaded directly, not through the redirect endpoint, so both records hold the
  // same text.
  EXPECT_EQ(view_.loaded.back(), "about:blank");
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(view_.opens, 0);
  EXPECT_EQ(messages_.calls, cat({kStart,
                                  {"msg:共 3 页。\r\n正在读取第 1 页...", "msg:正在读取第 2 页...",
                                   "msg:正在读取第 3 页..."},
                                  listed(kThreePageIds)}));
  // Later events are ignored.
  view_.complete(normalised + "&pageNo=3&");
  view_.tick();
  EXPECT_EQ(ended_, 1);
}

TEST_F(BrowserCrawlTest, LoginPageShowsTheWindowAndTheCrawlGoesOnAfterTheLogin) {
  add_three_pages();
  // Stands for the time the window is open: events arrive while the crawl is still inside its call
  // to open it, so step() is entered again from within itself.
  view_.onOpen = [&] {
    // The user logs in and passes the security check; the category page follows.
    view_.complete(kCheck);
    EXPECT_TRUE(view_.visible);
    view_.complete(page_address(1));
    EXPECT_FALSE(view_.visible);  // hidden by the step on the category page
  };
  fetch(kCategory);
  view_.complete(kLogin);
  EXPECT_EQ(view_.opens, 1);
  EXPECT_EQ(view_.hides, 1);
  EXPECT_TRUE(state_.crawlActive);
  // Page 1 was read while the window was open. When the opening call returns, the crawl must see
  // that the browser has left the login page and must not take the closed window for a cancel.
  EXPECT_EQ(state_.pagesRead, 1);
  view_.complete(page_address(2));
  view_.complete(page_address(3));
  EXPECT_EQ(ids(), kThreePageIds);
  EXPECT_EQ(view_.opens, 1);
  EXPECT_EQ(ended_, 1);
  for (const std::string& call : messages_.calls)
    EXPECT_EQ(call.find("取消了操作"), std::string::npos);
}

TEST_F(BrowserCrawlTest, ClosingTheWindowOnTheLoginPageCancels) {
  add_three_pages();
  fetch(kCategory);
  // The window is already shown: the user is dealing with it, nothing happens.
  view_.visible = true;
  view_.complete(kLogin);
  EXPECT_EQ(view_.opens, 0);
  view_.visible = false;
  // The user leaves the login page for another one and closes the window there: the
  // browser has moved on, later events continue the crawl.
  view_.onOpen = [&] { view_.currentUrl = kCheck; };
  view_.complete(kLogin);
  EXPECT_EQ(view_.opens, 1);
  EXPECT_TRUE(state_.crawlActive);
  // Closed on the same page: cancelled.
  view_.onOpen = nullptr;
  // Nothing moves the browser during this opening, so it is still on the login address when the
  // window closes. That is what separates a cancel from the case above.
  view_.complete(kLogin);
  EXPECT_FALSE(state_.crawlActive);
  EXPECT_FALSE(view_.ticking);
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(messages_.calls, cat({kStart, {"msg:\r\n取消了操作!"}}));
}

TEST_F(BrowserCrawlTest, PageWithoutItemsEndsTheCrawl) {
  // The item region is there but holds no links, which is a final answer. The loading placeholder
  // in the next tests has no such region, and there the crawl waits.
  view_.pages[page_address(1)].elements["J_ShopSearchResult"] =
      "<div class=\"shop-items\">\n<p class=\"no-result\">" + utf8_to_gbk("没有找到相应的宝贝") +
      "</p>\n</div>\n";
  fetch(kCategory);
  view_.visible = true;  // the user had the window open
  view_.complete(page_address(1));
  EXPECT_FALSE(state_.crawlActive);
  EXPECT_FALSE(view_.visible);
  EXPECT_EQ(view_.requested.back(), "about:blank");
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(messages_.calls, cat({kStart, {"msg:没有找到任何宝贝，如有疑问请联系我们的客服。"}}));
}

TEST_F(BrowserCrawlTest, MissingListElementShowsTheWindowAndEndsWithoutControls) {
  // The page exists but lacks the list element, so the read itself fails instead of returning an
  // empty text.
  view_.pages[page_address(1)].elements["J_Other"] = "x";
  fetch(kCategory);
  // The crawl is already inactive when the window opens, so whatever the user browses to in it
  // cannot carry the crawl on.
  view_.onOpen = [&] { EXPECT_FALSE(state_.crawlActive); };
  view_.complete(page_address(1));
  EXPECT_EQ(view_.opens, 1);
  EXPECT_FALSE(state_.crawlActive);
  EXPECT_EQ(view_.requested.back(), "about:blank");
  EXPECT_EQ(ended_, 0);  // the fetch controls stay off until the dialog opens again
  EXPECT_EQ(messages_.calls, cat({kStart, {"msg:错误: html_get_element_contents() return -1"}}));
}

TEST_F(BrowserCrawlTest, ListArrivingLaterIsReadOnALaterTick) {
  add_three_pages();
  const std::string complete = view_.pages[page_address(1)].elements["J_ShopSearchResult"];
  view_.pages[page_address(1)].elements["J_ShopSearchResult"] = "<div class=\"loading\"></div>";
  // Present but empty, so there is no asynchronous address to follow and no error to report; the
  // crawl just waits for a later tick. A missing element would add an error message.
  view_.pages[page_address(1)].elements["J_ShopAsynSearchURL"] = "";
  fetch(kCategory);
  view_.complete(page_address(1));
  EXPECT_EQ(state_.pagesRead, 0);
  view_.pages[page_address(1)].elements["J_ShopSearchResult"] = complete;
  view_.tick();
  EXPECT_EQ(state_.pagesRead, 1);
  EXPECT_EQ(view_.requested.back(), page_address(2));
}

TEST_F(BrowserCrawlTest, AsynchronousAddressIsFollowedInBodyMode) {
  const std::string list = kOrigin + "/site/shop/demo-shop.taobao.com/list.htm?cid=102";
  // The address expected from the hidden input: its "&amp;" is decoded and the shop's origin is
  // put before the path. It then replaces the category address, and page 2 is built from it.
  const std::string async = list + "&orderType=hotsell_desc";
  view_.pages[page_address(1)].elements["J_ShopSearchResult"] = "<div class=\"loading\">...</div>";
  view_.pages[page_address(1)].elements["J_ShopAsynSearchURL"] =
      "<input type=\"hidden\" class=\"J_AsyncUrl\" "
      "value=\"/site/shop/demo-shop.taobao.com/list.htm?cid=102&amp;orderType=hotsell_desc\">";
  view_.pages[async].body = list_html(1, 2, {1, 2});
  view_.pages[async + "&pageNo=2&"].body = list_html(2, 2, {3});
  fetch(kCategory);
  view_.complete(page_address(1));
  EXPECT_TRUE(state_.bodyMode);
  EXPECT_EQ(state_.categoryUrl, async);
  EXPECT_EQ(view_.loaded.back(), through_endpoint(async));
  // Ticks do nothing in body mode; documents do.
  const int reads = view_.reads;
  // Puts the browser on the awaited address, so that body mode alone is the reason the tick reads
  // nothing.
  view_.currentUrl = async;
  view_.tick();
  EXPECT_EQ(view_.reads, reads);
  view_.complete(async);
  view_.complete(async + "&pageNo=2&");
  EXPECT_FALSE(state_.crawlActive);
  EXPECT_EQ(ids(), (Strings{id_of(1), id_of(2), id_of(3)}));
  // The start messages come twice because following the asynchronous address starts the crawl
  // anew.
  EXPECT_EQ(messages_.calls, cat({kStart,
                                  kStart,
                                  {"msg:共 2 页。\r\n正在读取第 1 页...", "msg:正在读取第 2 页..."},
                                  listed({id_of(1), id_of(2), id_of(3)})}));
}

TEST_F(BrowserCrawlTest, UnreadableAsynchronousPartsWaitForLaterEvents) {
  const std::string async = kOrigin + "/site/shop/demo-shop.taobao.com/list.htm?cid=102";
  view_.pages[page_address(1)].elements["J_ShopSearchResult"] = "<div class=\"loading\"></div>";
  fetch(kCategory);
  // The element naming the asynchronous address is missing: said, and the crawl waits.
  view_.complete(page_address(1));
  // Unlike a missing list element, this failure keeps the crawl active, so the tick below can find
  // the address once the element is there.
  EXPECT_TRUE(state_.crawlActive);
  EXPECT_FALSE(state_.bodyMode);
  view_.pages[page_address(1)].elements["J_ShopAsynSearchURL"] =
      "<input type=\"hidden\" class=\"J_AsyncUrl\" value=\"/site/shop/"
      "demo-shop.taobao.com/list.htm?cid=102\">";
  view_.tick();
  EXPECT_TRUE(state_.bodyMode);
  EXPECT_EQ(view_.requested.back(), async);
  // A body that cannot be read: said, and the next document tries again.
  view_.complete(async);
  EXPECT_TRUE(state_.crawlActive);
  view_.pages[async].body = list_html(1, 1, {4});
  view_.complete(async);
  EXPECT_FALSE(state_.crawlActive);
  EXPECT_EQ(ids(), Strings{id_of(4)});
  EXPECT_EQ(
      messages_.calls,
      cat({kStart,
           {"msg:错误: html_get_element_contents(异步请求地址) return -1"},
           kStart,
           {"msg:错误: html_get_body_contents() return -1", "msg:共 1 页。\r\n正在读取第 1 页..."},
           listed({id_of(4)})}));
}

TEST_F(BrowserCrawlTest, EventsDuringAPageReadWaitForIt) {
  add_three_pages();
  fetch(kCategory);
  int fired = 0;
  // Called from inside a read. The counter lets only the first read fire the extra events, so a
  // further read would not set off more of them.
  view_.onRead = [&] {
    if (fired++ > 0) return;
    // While the first read is awaited: ticks and a second document of page 1.
    view_.tick();
    view_.complete(page_address(1));
    view_.tick();
  };
  view_.complete(page_address(1));
  // A depth of 1 means no read began while another was still going on.
  EXPECT_EQ(view_.deepestRead, 1);
  EXPECT_EQ(state_.pagesRead, 1);
  // The held document was handled after the read: page 1, read already, nothing more.
  EXPECT_EQ(view_.reads, 1);
  EXPECT_EQ(state_.lastUrl, page_address(1));
  // Page 1 and page 2 were each loaded once; the held document did not ask for page 2 again.
  EXPECT_EQ(view_.loaded.size(), 2u);
  view_.onRead = nullptr;
  view_.complete(page_address(2));
  view_.complete(page_address(3));
  EXPECT_EQ(ids(), kThreePageIds);
}

// Pages that fail to load, and a dialog closed during a page read. A failed load or an
// HTTP error page is a completed document whose list element cannot be read.
TEST_F(BrowserCrawlTest, FailuresAndAbandonEndTheCrawlOnce) {
  // Each case lists the messages after the start, the window openings, the calls of the end
  // callback and the reads given up. An error leaves the end count at 0, as the fetch controls
  // stay off.
  const std::string kError = "msg:错误: html_get_element_contents() return -1";
  const std::string kPages = "msg:共 3 页。\r\n正在读取第 1 页...";
  struct Case {
    const char* name;
    std::function<void(BrowserCrawlTest&)> run;
    Strings messagesAfterStart;
    int opens;
    int ended;
    int abandonedReads;
  };
  const Case cases[] = {
      {"failing first page: the error, the window shown once",
       [](BrowserCrawlTest& t) { t.view_.complete(page_address(1)); },
       {kError},
       1,
       0,
       0},
      {"failing later page: the first page's ids kept, the window shown once",
       [](BrowserCrawlTest& t) {
         t.view_.pages[page_address(1)].elements["J_ShopSearchResult"] = list_html(1, 3, {1, 2});
         t.view_.complete(page_address(1));
         t.view_.complete(page_address(2));
       },
       {kPages, "msg:正在读取第 2 页...", kError},
       1,
       0,
       0},
      {"failure after the login page: the window comes back for the error only",
       [](BrowserCrawlTest& t) {
         bool loggedIn = false;
         // The failed category page opens the window again from within this callback. The flag
         // makes that second opening do nothing, which gives the two openings expected: one for
         // the login, one for the error.
         t.view_.onOpen = [&t, &loggedIn] {
           if (loggedIn) return;
           loggedIn = true;
           t.view_.complete(page_address(1));  // the category page after the login fails
         };
         t.view_.complete(kLogin);
         // The callback refers to a local variable of this case, so it has to be removed before
         // the case returns.
         t.view_.onOpen = nullptr;
       },
       {kError},
       2,
       0,
       0},
      {"dialog closed during a page read: nothing written afterwards",
       [](BrowserCrawlTest& t) {
         t.add_three_pages();
         t.view_.complete(page_address(1));
         // Closes the dialog while page 2 is being read. The read then counts as abandoned, its
         // items are not reported, and the document of page 3 finds no active crawl.
         t.view_.onRead = [&t] { t.crawl_.abandon(); };
         t.view_.complete(page_address(2));
         t.view_.onRead = nullptr;
         t.view_.complete(page_address(3));
       },
       {kPages, "msg:正在读取第 2 页..."},
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    BrowserCrawlTest& t = *this;
    // All cases share one fixture, so pages, counters and messages are cleared by hand; the crawl
    // itself is begun afresh by fetch().
    t.view_.pages.clear();
    t.view_.opens = 0;
    t.view_.abandonedReads = 0;
    t.view_.visible = false;
    t.messages_.calls.clear();
    t.ended_ = 0;
    t.fetch(kCategory);
    c.run(t);
    EXPECT_FALSE(t.state_.crawlActive) << c.name;
    EXPECT_FALSE(t.view_.ticking) << c.name;
    // Status ticks on a page already handled change nothing.
    for (int i = 0; i < 3; ++i) t.view_.tick();
    EXPECT_EQ(t.view_.opens, c.opens) << c.name;
    EXPECT_EQ(t.ended_, c.ended) << c.name;
    EXPECT_EQ(t.view_.abandonedReads, c.abandonedReads) << c.name;
    EXPECT_EQ(t.messages_.calls, cat({kStart, c.messagesAfterStart})) << c.name;
  }
}

// A later page that takes the ids past the most that can be added ends the crawl.
TEST_F(BrowserCrawlTest, StopsAtTheMostIdsThatCanBeAdded) {
  // The page count is far beyond what is reached, so only the id limit can end this crawl. Ids
  // start at page times 10000, so the two pages have none in common.
  auto many = [](int page) {
    std::string html = "<span class=\"page-info\">" + std::to_string(page) +
                       "/2147483647</span><div class=\"shop-items\">\n";
    for (int i = 0; i < 600; ++i)
      html += "<a href=\"//item.taobao.com/item.htm?id=" + std::to_string(page * 10000 + i) +
              "&amp;spm=1\">x</a>\n";
    return html + "</div>\n<div class=\"shop-pager-bottom\">1</div>\n";
  };
  view_.pages[page_address(1)].elements["J_ShopSearchResult"] = many(1);
  view_.pages[page_address(2)].elements["J_ShopSearchResult"] = many(2);
  fetch(kCategory);
  view_.complete(page_address(1));
  view_.complete(page_address(2));
  EXPECT_FALSE(state_.crawlActive);
  EXPECT_EQ(ended_, 1);
  ASSERT_EQ(ids_.list->count, CRAWL_MAX_IDS);
  // Page 1 gives 600 ids, 10000 to 10599, so page 2 can add 400 more before the limit of 1000:
  // 20000 to 20399. Its other 200 are left out.
  EXPECT_EQ(ids().back(), "20399");
  EXPECT_EQ(view_.requested.back(), "about:blank");
  EXPECT_EQ(messages_.calls.back(), "msg:已获取1000个宝贝，达到一次最多可以添加的数量。");
}

TEST(BrowserPageNumber, LastPageNoOfTheAddressCounts) {
  struct Case {
    std::string address;
    int page;
  };
  // The name must follow "?", "&" or "|", in upper or lower case, so "xpageNo=7" does not count.
  // With two of them the last wins, 13 over 2; a missing or empty number means page 1.
  const Case cases[] = {
      {"http://h/c.htm?cid=1", 1},           {"http://h/c.htm?cid=1&rnd=3&pageNo=2&", 2},
      {"http://h/c.htm?pageNo=4", 4},        {"http://h/c.htm?cid=1&pageNo=2&pageNo=13&", 13},
      {"http://h/c.htm?cid=1&PAGENO=5&", 5}, {"http://h/c.htm?cid=1|pageNo=6", 6},
      {"http://h/c.htm?cid=1&xpageNo=7", 1}, {"http://h/c.htm?cid=1&pageNo=&", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_page_number(c.address), c.page) << c.address;
}

}  // namespace
}  // namespace zuzi::test
