// ZUZI_NEEDS_SERVICE
#include "intake/category_crawl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "support/recording_crawl_view.h"
#include "support/scripted_server.h"
#include "support/service_process.h"
#include "util/fetch_cancel.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/text.h"
#include "util/tls.h"

namespace zuzi {
namespace {

using test::cat;
using test::ids_of;
using test::kStart;
using test::RecordingView;
using test::Strings;

// The two item address forms the view is expected to list: a crawl hands on full addresses, though
// the id list holds bare ids.
std::string taobao(const std::string& id) { return "http://item.taobao.com/item.htm?id=" + id; }
std::string tmall(const std::string& id) { return "http://detail.tmall.com/item.htm?id=" + id; }

// Shared base of the crawl tests. Each test gets a new id list, state and view, while settings,
// TLS and the socket pools belong to the process and are set up per suite.
class CategoryCrawl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settings_install(default_settings());
    socket_pool_init();
    std::string error;
    // TLS is brought up before the pool of TLS sockets that depends on it; a failure stops the
    // set-up here with its reason.
    ASSERT_TRUE(tls_init(&error)) << error;
    ssl_socket_pool_init();
  }

  CategoryCrawl() : ids_(ptr_list_new(256, 64)) {
    // A leftover id of an earlier crawl, which every crawl drops first.
    ptr_list_append(ids_.list, strdup("999"));
  }

  // Runs on the calling thread and leaves its results in ids_, state_ and view_. The crawl clears
  // old ids itself, but view_.calls keeps growing, so a test that crawls twice and compares calls
  // clears them in between.
  CrawlEnd crawl(const std::string& address, const CrawlerConfig& config) {
    return crawl_category_direct(address, config, ids_.list, &state_, &view_);
  }

  PtrListOwner ids_;
  CrawlState state_;
  RecordingView view_;
};

// The sample service and the crawler configuration it serves.
class SampleShopCrawl : public CategoryCrawl {
 protected:
  static void SetUpTestSuite() {
    // This class's SetUpTestSuite hides the inherited one, so googletest would not run the base
    // set-up without this call.
    CategoryCrawl::SetUpTestSuite();
    service_ = new test::ServiceProcess(test::sample_service_root());
    ASSERT_TRUE(service_->ok()) << service_->error();
    test::ServiceReply reply =
        service_->fetch("/crawler?v=3.5&" + test::ServiceProcess::default_account_query());
    ASSERT_EQ(reply.status, 200);
    // The service answers in UTF-8 and the parser is given GBK, so the conversion comes first.
    config_ = new CrawlerConfig(parse_crawler_config(utf8_to_gbk(reply.body)));
    // Checks the count before any test uses a field by its number; the scripted configuration
    // further down also has 22 fields.
    ASSERT_EQ(config_->fieldCount, 22);
  }
  static void TearDownTestSuite() {
    delete service_;
    delete config_;
  }
  std::string shop(const std::string& path) { return service_->url("/site/shop/" + path); }
  bool requested(const std::string& pathAndQuery) {
    // The log line must hold the complete target followed by a space and the status. Without that
    // end, a search for page 1 would also be satisfied by the longer "&pageNo=2&" address.
    return service_->wait_for_standard_error("GET " + pathAndQuery + " 200");
  }

  static test::ServiceProcess* service_;
  static CrawlerConfig* config_;
};
test::ServiceProcess* SampleShopCrawl::service_ = nullptr;
CrawlerConfig* SampleShopCrawl::config_ = nullptr;

TEST_F(SampleShopCrawl, ThreePagesFromANormalisedAddress) {
  // The typed address asks for page 3 and has a fragment, yet the crawl must begin at page 1.
  // Normalising turns "pageNo=3" into "rnd=3" and "#" into "&", so "?cid=101&pageNo=3#list"
  // becomes "?cid=101&rnd=3&list".
  const std::string address = shop("demo-shop.taobao.com/category.htm?cid=101&pageNo=3#list");
  EXPECT_EQ(crawl(address, *config_), CrawlEnd::kListed);

  const Strings expectedIds = {"610000000001", "610000000002", "610000000003", "610000000004",
                               "610000000005", "610000000006", "610000000007", "610000000008",
                               "610000000009", "610000000010"};
  EXPECT_EQ(ids_of(ids_.list), expectedIds);
  std::string listed;
  // The view gets all addresses in one string joined by "|", with no separator before the first.
  for (const std::string& id : expectedIds) listed += (listed.empty() ? "" : "|") + taobao(id);
  EXPECT_EQ(view_.calls,
            cat({kStart,
                 {"msg:共 3 页。\r\n正在读取第 1 页...", "msg:正在读取第 2 页...",
                  "msg:正在读取第 3 页...", "list:" + listed, "count:共 10 个宝贝", "add:1"}}));
  // Page 1 at the normalised address, later pages with "&pageNo=N&" after it.
  const std::string base = "/site/shop/demo-shop.taobao.com/category.htm?cid=101&rnd=3&list";
  EXPECT_TRUE(requested(base));
  EXPECT_TRUE(requested(base + "&pageNo=2&"));
  EXPECT_TRUE(requested(base + "&pageNo=3&"));
  EXPECT_FALSE(state_.isTmall);
  // The state keeps the normalised address without a page number, which is the base that later
  // pages append theirs to.
  EXPECT_EQ(state_.categoryUrl, service_->origin() + base);
  EXPECT_EQ(state_.pageCount, 3);
  EXPECT_EQ(state_.pagesRead, 3);
}

TEST_F(SampleShopCrawl, TmallCategoryInOrderOfFirstAppearance) {
  EXPECT_EQ(crawl(shop("demo.tmall.com/category.htm?cid=201"), *config_), CrawlEnd::kListed);
  // Ids shown above and below the item region (recommended, seen) are not collected.
  const Strings expectedIds = {"610000000019", "610000000020", "610000000021", "610000000022",
                               "610000000023", "610000000024", "610000000003"};
  // The last id is smaller than those before it: the list follows the order on the pages and is
  // not sorted.
  EXPECT_EQ(ids_of(ids_.list), expectedIds);
  std::string listed;
  for (const std::string& id : expectedIds) listed += (listed.empty() ? "" : "|") + tmall(id);
  ASSERT_GE(view_.calls.size(), 3u);
  // Compares only the closing calls, list, count, then the add button, because the page messages
  // before them are not the subject here.
  EXPECT_EQ(Strings(view_.calls.end() - 3, view_.calls.end()),
            (Strings{"list:" + listed, "count:共 7 个宝贝", "add:1"}));
  EXPECT_TRUE(state_.isTmall);
}

TEST_F(SampleShopCrawl, AsynchronousAddressIsFollowed) {
  EXPECT_EQ(crawl(shop("demo-shop.taobao.com/category.htm?cid=102"), *config_), CrawlEnd::kListed);
  EXPECT_EQ(ids_of(ids_.list), (Strings{"610000000011", "610000000012", "610000000013",
                                        "610000000014", "610000000015"}));
  // The follow-up starts over: the message area emptied, the start message again.
  const Strings head(view_.calls.begin(), view_.calls.begin() + 9);
  EXPECT_EQ(head, cat({kStart, kStart, {"msg:共 2 页。\r\n正在读取第 1 页..."}}));
  // "&amp;" in the found address became "&"; the site root came from the typed address.
  const std::string list =
      "/site/shop/demo-shop.taobao.com/list.htm?cid=102&orderType=hotsell_desc";
  // The typed address was a category.htm page, but the log shows list.htm being read, and page 2
  // built on list.htm as well.
  EXPECT_TRUE(requested(list));
  EXPECT_TRUE(requested(list + "&pageNo=2&"));
}

TEST_F(SampleShopCrawl, CategoryWithoutItems) {
  const Strings noItems = {"msg:没有找到任何宝贝，如有疑问请联系我们的客服。"};
  const Strings hint = {
      "msg:"
      "\r\n如果你确认该分类下存在宝贝列表，可以尝试勾选下面的登录淘宝网获取宝贝分类，然后重试。"};
  EXPECT_EQ(crawl(shop("demo.tmall.com/category.htm?cid=203"), *config_), CrawlEnd::kNoItems);
  EXPECT_EQ(view_.calls, cat({kStart, noItems, hint}));
  // Zero also shows that the leftover "999" is dropped when a crawl finds nothing.
  EXPECT_EQ(ids_.list->count, 0);

  // Field 18 "null" hides the login option, and with it the hint.
  CrawlerConfig hidden = *config_;
  // Field numbers count from 1 and the array from 0, hence the subtraction. The change is made on
  // a copy because config_ is shared by the suite.
  hidden.fields[kFieldAsyncElementTaobao - 1] = "null";
  // The calls of the first crawl are still recorded and would spoil the exact comparison below.
  view_.calls.clear();
  EXPECT_EQ(crawl(shop("demo-shop.taobao.com/category.htm?cid=103"), hidden), CrawlEnd::kNoItems);
  EXPECT_EQ(view_.calls, cat({kStart, noItems}));
}

// Pages of a scripted server, for what the sample does not do.
class ScriptedCrawl : public CategoryCrawl {
 protected:
  // A configuration for pages of the form "<i>1/N</i><ul>...</ul>", ids as "id=N;".
  static CrawlerConfig config(const std::string& field18 = "holder") {
    // Position gives each entry its meaning, so adding or moving one shifts the fields after it.
    // The end marker is written "</UL>" while the pages contain "</ul>", which only works if it is
    // matched without regard to case.
    Strings f = {"tb=1",
                 "tm=1",
                 "<i>(\\d+)/(\\d+)</i>",
                 "<i>(\\d+)/(\\d+)</i>",
                 "<ul>",
                 "<ul>",
                 "</UL>",
                 "</UL>",
                 "(id)=(\\d+);",
                 "(id)=(\\d+);",
                 "login",
                 "list",
                 "list",
                 "none",
                 "none",
                 "async=([^\\s<]+)",
                 "async=([^\\s<]+)",
                 field18,
                 "holder",
                 "1",
                 "0",
                 "/c\\.htm"};
    std::string answer;
    // No "~" is added while the answer is still empty, so the first entry must not be empty or the
    // fields would move up by one. An entry must not contain "~" itself.
    for (const std::string& s : f) answer += (answer.empty() ? "" : "~") + s;
    return parse_crawler_config(answer);
  }
  static std::string page(int count, const std::string& items) {
    // Puts id=1 before and id=2 after the list. If the region were not cut at its markers, those
    // two would turn up among the expected ids.
    return test::http_response("id=1; <i>1/" + std::to_string(count) + "</i><ul>" + items +
                               "</ul> id=2;");
  }
  test::ScriptedServer server_;
};

TEST_F(ScriptedCrawl, FailedLaterPageEndsWithoutListing) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  server_.push_reply(test::Reply::whole(page(3, "id=10;id=11;")));
  // A default reply answers every request after the queued one, including repeats for page 2. That
  // is why the checks below ask for at least two requests and look at the last one.
  server_.set_default_reply(
      test::Reply::whole(test::http_response("gone", "", "HTTP/1.1 404 Not Found")).then_close());
  EXPECT_EQ(crawl(server_.url("/c.htm?x=1"), config()), CrawlEnd::kLaterPageFailed);

  // Guards the slice and the index below: four start calls, two page messages, the error heading
  // and the error text make eight.
  ASSERT_GE(view_.calls.size(), 8u);
  EXPECT_EQ(Strings(view_.calls.begin(), view_.calls.begin() + 7),
            cat({kStart,
                 {"msg:共 3 页。\r\n正在读取第 1 页...", "msg:正在读取第 2 页...", "msg:错误:"}}));
  EXPECT_NE(view_.calls[7].find("404"), std::string::npos) << view_.calls[7];
  EXPECT_EQ(view_.calls.size(), 8u);  // nothing listed, the add button left disabled
  // The ids of page 1 stay in the list although the crawl failed; they are merely not shown, and
  // the count and add button are not updated.
  EXPECT_EQ(ids_of(ids_.list), (Strings{"10", "11"}));

  // Both pages asked for with the Taobao cookie; page 3 never.
  std::vector<test::Request> requests = server_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/c.htm?x=1");
  EXPECT_EQ(requests.back().target, "/c.htm?x=1&pageNo=2&");
  for (const test::Request& r : requests) EXPECT_EQ(r.header("Cookie"), "tb=1");
}

TEST_F(ScriptedCrawl, FailedFirstPage) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  // The connection closes without any response, so there is no HTTP status to report.
  server_.set_default_reply(test::Reply::close_now());
  EXPECT_EQ(crawl(server_.url("/c.htm"), config()), CrawlEnd::kFirstPageFailed);
  ASSERT_EQ(view_.calls.size(), 6u);
  // Index 4 is the first call after the four of the start; the error text follows it and must not
  // be empty.
  EXPECT_EQ(view_.calls[4], "msg:错误:");
  EXPECT_NE(view_.calls[5], "msg:");
  EXPECT_EQ(ids_.list->count, 0);
}

TEST_F(ScriptedCrawl, AsynchronousAddressesThatLoopAreFollowedFiveTimes) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  // Every page points at the next one; none has a page count.
  server_.set_handler([](const test::Request& r) {
    // Each page answers with its own target plus "&amp;n=1", so every follow-up leads to an
    // address not seen before. Only the limit on follow-ups can end this crawl.
    return test::Reply::whole(test::http_response("<p>async=" + r.target + "&amp;n=1</p>"));
  });
  EXPECT_EQ(crawl(server_.url("/c.htm?a=1"), config("null")), CrawlEnd::kNoItems);
  std::vector<test::Request> requests = server_.requests();
  // The typed address plus the permitted follow-ups. Each follow-up adds one "&n=1", so request 5
  // carries five of them and "&amp;" has been decoded each time.
  ASSERT_EQ(requests.size(), 1u + CRAWL_MAX_FOLLOW_UPS);
  EXPECT_EQ(requests[1].target, "/c.htm?a=1&n=1");
  EXPECT_EQ(requests[5].target, "/c.htm?a=1&n=1&n=1&n=1&n=1&n=1");
  // Field 18 is "null" in this configuration, so the no-items message comes last, with no login
  // hint after it.
  EXPECT_EQ(
      Strings(view_.calls.end() - 2, view_.calls.end()),
      (Strings{"msg:批量获取宝贝地址...", "msg:没有找到任何宝贝，如有疑问请联系我们的客服。"}));
}

TEST_F(ScriptedCrawl, RegionAndCountRules) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  // In these cases the page count decides between kListed and kNoItems: "0/0" gives kNoItems even
  // with an id in the list, while "1/1" with an empty list counts as listed.
  struct Case {
    const char* name;
    std::string body;
    CrawlEnd end;
    Strings ids;
  } cases[] = {
      {"region cut at the end pattern, caseless",
       "id=1; <i>1/1</i><ul>id=5;</ul>id=6;",
       CrawlEnd::kListed,
       {"5"}},
      {"no end pattern after the marker: the whole page",
       "id=1; <i>1/1</i><ul>id=5;",
       CrawlEnd::kListed,
       {"1", "5"}},
      {"no marker: the whole page", "id=1; <i>1/1</i></ul>id=5;", CrawlEnd::kListed, {"1", "5"}},
      {"page count 0 with ids", "<i>0/0</i><ul>id=5;</ul>", CrawlEnd::kNoItems, {}},
      {"count but no ids: listed empty", "<i>1/1</i><ul></ul>", CrawlEnd::kListed, {}},
  };
  for (const Case& c : cases) {
    // Each body announces at most one page, so one queued reply is used up per case and the next
    // case starts with its own.
    server_.push_reply(test::Reply::whole(test::http_response(c.body)));
    view_.calls.clear();
    EXPECT_EQ(crawl(server_.url("/c.htm"), config()), c.end) << c.name;
    // The same list serves all cases, so this also shows that the ids of the case before were
    // dropped.
    EXPECT_EQ(ids_of(ids_.list), c.ids) << c.name;
    if (c.end == CrawlEnd::kListed) {
      ASSERT_GE(view_.calls.size(), 2u) << c.name;
      // An empty result still sets the add button, but to disabled.
      EXPECT_EQ(view_.calls.back(), c.ids.empty() ? "add:0" : "add:1") << c.name;
    }
  }
}

// The page number a later page's address asks for (1 for the first page).
int page_number_of(const std::string& target) {
  const size_t at = target.find("pageNo=");
  // Skips the seven characters of "pageNo="; atoi stops at the "&" behind the number, so
  // "&pageNo=2&" gives 2.
  return at == std::string::npos ? 1 : std::atoi(target.c_str() + at + 7);
}

TEST_F(ScriptedCrawl, StopsAtTheMostIdsThatCanBeAdded) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  // Every page of the largest page count holds 150 new ids: the seventh page passes
  // the limit, and no eighth is asked for.
  server_.set_handler([](const test::Request& r) {
    const int pageNo = page_number_of(r.target);
    std::string items;
    // Ids start at the page number times 1000, so pages never share one: page 1 holds 1000 to 1149
    // and page 2 starts at 2000. Repeats would be dropped and the limit reached later.
    for (int i = 0; i < 150; ++i) items += "id=" + std::to_string(pageNo * 1000 + i) + ";";
    return test::Reply::whole(page(2147483647, items));
  });
  EXPECT_EQ(crawl(server_.url("/c.htm"), config()), CrawlEnd::kListed);
  // Six pages give 900 ids and the seventh brings the total past 1000, so only its first 100 are
  // kept, 7000 to 7099. The page count is the largest int, so it cannot be what stops the crawl.
  EXPECT_EQ(server_.request_count(), 7);
  ASSERT_EQ(ids_.list->count, CRAWL_MAX_IDS);
  const Strings ids = ids_of(ids_.list);
  EXPECT_EQ(ids.front(), "1000");
  EXPECT_EQ(ids[150], "2000");
  EXPECT_EQ(ids.back(), "7099");  // the first 100 of the seventh page
  ASSERT_GE(view_.calls.size(), 3u);
  // The limit message comes after the result is listed and the add button enabled: reaching the
  // limit is a normal end, not an error.
  EXPECT_EQ(Strings(view_.calls.end() - 3, view_.calls.end()),
            (Strings{"count:共 1000 个宝贝", "add:1",
                     "msg:已获取1000个宝贝，达到一次最多可以添加的数量。"}));
}

TEST_F(ScriptedCrawl, CancelEndsTheFetchInFlight) {
  ASSERT_TRUE(server_.ok()) << server_.error();
  // The second page is held for a long time; the cancel ends the wait for it.
  server_.push_reply(test::Reply::whole(page(3, "id=10;")));
  server_.set_default_reply(
      test::Reply::whole("").then_pause(std::chrono::seconds(30)).then_close());
  FetchCancel cancel;
  CrawlEnd end = CrawlEnd::kListed;
  // The crawl blocks its thread, so it runs on one of its own and the test can cancel from
  // outside. Its result is written to end and read only after the join.
  std::thread crawler([&] {
    end =
        crawl_category_direct(server_.url("/c.htm"), config(), ids_.list, &state_, &view_, &cancel);
  });
  // The second request means page 1 is done and the crawler is waiting for page 2, so the cancel
  // lands in the middle of a fetch and not between two pages.
  ASSERT_TRUE(server_.wait_for_requests(2));
  const size_t callsBefore = view_.calls.size();
  const auto cancelledAt = std::chrono::steady_clock::now();
  cancel.cancel();
  crawler.join();
  // Five seconds is well below the server's pause of 30, so a crawl that simply waited for the
  // reply to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(5));
  EXPECT_EQ(end, CrawlEnd::kCancelled);
  EXPECT_EQ(view_.calls.size(), callsBefore);  // nothing shown after the cancel
  EXPECT_EQ(server_.request_count(), 2);
}

TEST(CategoryAddress, CheckedWithFieldTwentyTwo) {
  // Fields are split at "~", so 21 of them put the pattern in field 22. The capital C in the
  // pattern still matches "c.htm", so case is ignored.
  EXPECT_TRUE(is_category_address(parse_crawler_config(std::string(21, '~') + "/C\\.htm"),
                                  "http://h/c.htm?x"));
  EXPECT_FALSE(is_category_address(parse_crawler_config(std::string(21, '~') + "/c\\.htm"),
                                   "http://h/list.htm"));
  // Without field 22 no address is a category address; an empty one accepts every one.
  EXPECT_FALSE(is_category_address(parse_crawler_config(std::string(20, '~')), "http://h/c.htm"));
  // Here field 22 exists but is empty, and an empty pattern matches any text. With 20 separators,
  // as above, there are only 21 fields and the answer is no.
  EXPECT_TRUE(is_category_address(parse_crawler_config(std::string(21, '~')), "x"));
}

}  // namespace
}  // namespace zuzi
