// Shops of the sample marketplace, read with the sample's own crawler configuration the
// way both crawls read them: the direct crawl on the pages as served, the browser crawl
// on the list element as a browser serialises it. ZUZI_NEEDS_SERVICE
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/service_process.h"
#include "util/text.h"

namespace zuzi::test {
namespace {

// Pads to two digits so that ids have twelve: 3 gives "610000000003" and 12 gives "610000000012".
// This holds for n from 0 to 99.
std::string id_of(int n) {
  return std::string("6100000000") + (n < 10 ? "0" : "") + std::to_string(n);
}

// Keeps the order of the numbers, which matters because the tests compare whole vectors with the
// order in which a crawl found the items.
std::vector<std::string> ids_of(std::initializer_list<int> numbers) {
  std::vector<std::string> ids;
  for (int n : numbers) ids.push_back(id_of(n));
  return ids;
}

// One caseless pattern, as the crawls compile them.
class Pattern {
 public:
  explicit Pattern(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Without the UTF option the pattern works on bytes, so pattern and page must be in the same
    // encoding. Here both are GBK.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                          PCRE2_CASELESS, &error, &offset, nullptr);
    // Four pairs hold the whole match and groups 1 to 3; the crawls ask for group 2 at most. If
    // the pattern did not compile there is no match data, ok() is false and all() finds nothing.
    data_ = code_ ? pcre2_match_data_create(4, nullptr) : nullptr;
  }
  // Both PCRE2 free functions accept null, so a pattern that failed to compile needs no special
  // case.
  ~Pattern() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  // The object owns both PCRE2 blocks; a copy would free them a second time.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  bool ok() const { return code_ != nullptr; }

  // Every match from offset 0: group `group` of each (empty when unset); the start of
  // the first match in *firstStart.
  std::vector<std::string> all(const std::string& subject, int group,
                               size_t* firstStart = nullptr) const {
    std::vector<std::string> found;
    size_t offset = 0;
    // An offset equal to the size is allowed, so an empty match at the very end is still found.
    while (code_ && offset <= subject.size()) {
      const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                 subject.size(), offset, 0, data_, nullptr);
      if (rc < 0) break;
      const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data_);
      // Every match adds an entry to `found`, so this runs for the first match only. With no match
      // *firstStart keeps the caller's value.
      if (firstStart && found.empty()) *firstStart = v[0];
      // An unset group still adds an empty entry. Callers rely on this: an empty result means the
      // pattern did not match at all, not that the group was missing.
      if (rc > group && v[2 * group] != PCRE2_UNSET)
        found.push_back(subject.substr(v[2 * group], v[2 * group + 1] - v[2 * group]));
      else
        found.emplace_back();
      // After an empty match the search moves on one byte, as it would otherwise find the same
      // match again without end.
      offset = v[1] > v[0] ? v[1] : v[1] + 1;
    }
    return found;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

// The 22 crawler fields in GBK, numbered from 1.
struct CrawlerFields {
  // Starts with one empty entry, so the first field pushed gets index 1 and 22 fields make a size
  // of 23.
  std::vector<std::string> field{""};
  // A number outside the list throws std::out_of_range. pick() takes the Taobao number of a pair
  // and reads the next field for Tmall: pick(3, true) is field 4.
  const std::string& at(int number) const { return field.at(static_cast<size_t>(number)); }
  // (Taobao, Tmall) pairs.
  const std::string& pick(int taobao, bool tmall) const { return at(tmall ? taobao + 1 : taobao); }
};

// What a crawl reports. A pageCount of -1 means no page count was matched, which differs from a
// count of 0 that was read from the page.
struct CrawlResult {
  int pageCount = -1;
  std::vector<std::string> ids;
  std::vector<std::string> fetched;  // path and query of every page read
  bool noItemsMarker = false;
};

// Group 2 of the pattern is the item id. `ids` carries over from page to page, so an item listed
// twice, on one page or on two, stays at the place where it was first seen.
void add_ids(const Pattern& idPattern, const std::string& region, std::vector<std::string>& ids) {
  for (const std::string& id : idPattern.all(region, 2))
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

int page_count_of(const CrawlerFields& f, bool tmall, const std::string& page) {
  // The last match decides: matches giving 1, 2 and 3 mean 3 pages. No match gives -1, and text
  // that doesn't start with a number gives 0 through atoi.
  const auto counts = Pattern(f.pick(3, tmall)).all(page, 2);
  return counts.empty() ? -1 : std::atoi(counts.back().c_str());
}

// The item region: from the start marker to the first match of the end pattern after it.
std::string region_of(const CrawlerFields& f, bool tmall, const std::string& page) {
  // The start marker is searched as literal text, while the end marker below is a pattern. If
  // either is absent the whole page is the region.
  const size_t start = page.find(f.pick(5, tmall));
  if (start == std::string::npos) return page;
  size_t end = std::string::npos;
  // Cutting at the start marker first means an end match earlier in the page doesn't count. `end`
  // is then an offset into `rest`, not into the page.
  const std::string rest = page.substr(start);
  if (Pattern(f.pick(7, tmall)).all(rest, 0, &end).empty()) return page;
  return rest.substr(0, end);
}

// Inner HTML of the element with this id, its attribute values written with double
// quotes, as a browser serialises it. Only <div> nesting is tracked (enough for these pages).
std::string serialised_inner_html(const std::string& page, const std::string& elementId) {
  // Accepts the id in double quotes, or bare as the last thing in the tag. When neither is there
  // the result is empty, which the browser crawl takes as a page without the list.
  size_t open = page.find("id=\"" + elementId + "\"");
  if (open == std::string::npos) open = page.find("id=" + elementId + ">");
  if (open == std::string::npos) return {};
  size_t position = page.find('>', open) + 1;
  const size_t begin = position;
  // The element itself counts as level 1. With one div nested inside, the depth goes 1, 2, 1, 0,
  // and the scan stops at the tag that closes the element.
  int depth = 1;
  while (depth > 0) {
    const size_t nextOpen = page.find("<div", position);
    const size_t nextClose = page.find("</div>", position);
    // Fewer closing than opening tags: the element has no end, so no content is returned.
    if (nextClose == std::string::npos) return {};
    if (nextOpen != std::string::npos && nextOpen < nextClose) {
      ++depth;
      position = nextOpen + 4;
    } else {
      --depth;
      position = nextClose + 6;
    }
  }
  // `position` is just past the closing tag here, so its 6 characters are taken off again.
  const std::string inner = page.substr(begin, position - 6 - begin);
  std::string out;
  bool inTag = false;
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '<') inTag = true;
    if (c == '>') inTag = false;
    // Only an equals sign inside a tag starts a value. The value is copied in one go, so an equals
    // sign within it, as in a='b?c=1', is not treated as another attribute; the result is
    // a="b?c=1". Text between tags is left as it is.
    if (inTag && c == '=' && i + 1 < inner.size()) {
      out += "=\"";
      size_t j = i + 1;
      if (inner[j] == '"' || inner[j] == '\'') {
        const char quote = inner[j];
        const size_t close = inner.find(quote, j + 1);
        out += inner.substr(j + 1, close - j - 1);
        // Stand on the closing quote, so the loop's own increment moves past it.
        i = close;
      } else {
        while (j < inner.size() && inner[j] != ' ' && inner[j] != '>') out.push_back(inner[j++]);
        // Step back one, so the space or angle bracket that ended the bare value is handled by the
        // next round; otherwise the end of the tag would be missed.
        i = j - 1;
      }
      out += "\"";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

class ShopPagesTest : public ::testing::Test {
 protected:
  // Starts one service for the suite and reads the crawler fields from it. The tests share both
  // and change neither.
  static void SetUpTestSuite() {
    service_ = new ServiceProcess(sample_service_root());
    ASSERT_TRUE(service_->ok()) << service_->error();
    const ServiceReply reply =
        service_->fetch("/crawler?v=3.5&" + ServiceProcess::default_account_query());
    ASSERT_EQ(reply.status, 200);
    fields_ = new CrawlerFields;
    size_t start = 0;
    while (true) {
      const size_t end = reply.body.find('~', start);
      // Split first, convert after: the second byte of a GBK character can equal '~', while in
      // UTF-8 no multi-byte character contains an ASCII byte. After the last separator `end` is
      // npos and substr takes the rest.
      fields_->field.push_back(utf8_to_gbk(reply.body.substr(start, end - start)));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  static void TearDownTestSuite() {
    delete service_;
    delete fields_;
  }

  // GET with one redirect followed, as the direct crawl's fetch does.
  static ServiceReply get(const std::string& pathAndQuery,
                          const std::vector<std::string>& headers = {}) {
    ServiceReply reply = service_->fetch(pathAndQuery, headers);
    // One redirect only: a second 302 is returned to the caller as it is. The headers go with the
    // second request too, so a session cookie isn't lost on the way.
    if (reply.status == 302) {
      const std::string location = reply.header("Location");
      EXPECT_EQ(location.rfind(service_->origin(), 0), 0u) << location;
      reply = service_->fetch(location.substr(service_->origin().size()), headers);
    }
    return reply;
  }

  static std::string normalised(std::string address) {
    // The crawl adds its own pageNo for later pages, so a typed one is renamed and can't choose
    // the first page.
    for (size_t p; (p = address.find("pageNo=")) != std::string::npos;)
      address.replace(p, 7, "rnd=");
    // Parameters appended after a '#' would belong to the fragment and not to the query, so the
    // last '#' becomes a separator.
    if (const size_t hash = address.rfind('#'); hash != std::string::npos) address[hash] = '&';
    return address;
  }

  // The direct crawl on pages as served.
  static CrawlResult direct_crawl(const std::string& typed,
                                  const std::vector<std::string>& headers = {}) {
    const CrawlerFields& f = *fields_;
    CrawlResult result;
    const std::string address = normalised(typed);
    // The shop's host is part of the path, so this test works on an address without the service
    // origin. It selects the Taobao or the Tmall field of each pair.
    const bool tmall = address.find(".tmall.") != std::string::npos;
    const Pattern idPattern(f.pick(9, tmall));
    ServiceReply page = get(address, headers);
    result.fetched.push_back(address);
    result.pageCount = page_count_of(f, tmall, page.body);
    // No usable count means the list is either loaded from another address or empty. If the page
    // names such an address, the crawl starts again there and that result replaces this one,
    // including its list of fetched pages.
    if (result.pageCount <= 0) {
      const auto async = Pattern(f.pick(16, tmall)).all(page.body, 1);
      if (!async.empty() && !async.front().empty()) {
        std::string next = async.front();
        // The address comes out of HTML, where the ampersands between parameters are written as
        // entities.
        for (size_t p; (p = next.find("&amp;")) != std::string::npos;) next.replace(p, 5, "&");
        return direct_crawl(next, headers);
      }
      return result;
    }
    add_ids(idPattern, region_of(f, tmall, page.body), result.ids);
    // The count from page 1 fixes how many pages are read; later pages are not asked again. A
    // count of 3 reads pages 2 and 3 here.
    for (int n = 2; n <= result.pageCount; ++n) {
      const std::string later = address + "&pageNo=" + std::to_string(n) + "&";
      result.fetched.push_back(later);
      add_ids(idPattern, region_of(f, tmall, get(later, headers).body), result.ids);
    }
    return result;
  }

  // The browser crawl's reading of the pages: the list element as serialised, or in
  // body mode (after following an asynchronous address) the whole body.
  static CrawlResult browser_crawl(const std::string& typed,
                                   const std::vector<std::string>& headers = {},
                                   bool bodyMode = false) {
    const CrawlerFields& f = *fields_;
    CrawlResult result;
    const std::string address = normalised(typed);
    const bool tmall = address.find(".tmall.") != std::string::npos;
    const Pattern idPattern(f.pick(9, tmall));
    for (int n = 1;; ++n) {
      const std::string pageAddress =
          n == 1 ? address : address + "&pageNo=" + std::to_string(n) + "&";
      const std::string page = get(pageAddress, headers).body;
      // A page without a body tag gives npos, which substr would answer with an exception; limited
      // to the page size it gives empty content.
      const std::string content = bodyMode ? page.substr(std::min(page.size(), page.find("<body>")))
                                           : serialised_inner_html(page, f.pick(12, tmall));
      // Checked before the count and the end pattern, since an empty category must be reported as
      // such and not as a list that is still to be loaded.
      if (content.find(f.pick(14, tmall)) != std::string::npos) {
        result.noItemsMarker = true;
        return result;
      }
      if (n == 1) result.pageCount = page_count_of(f, tmall, content);
      size_t end = std::string::npos;
      if (Pattern(f.pick(7, tmall)).all(content, 0, &end).empty()) {
        // The list is not in the page: follow the asynchronous address in body mode.
        const std::string holder = serialised_inner_html(page, f.pick(18, tmall));
        const auto async = Pattern(f.pick(16, tmall)).all(holder, 1);
        // The asynchronous address is followed only if field 20 is "1" and only once: in body mode
        // a missing end pattern ends the crawl with what it has.
        if (bodyMode || f.at(20) != "1" || async.empty() || async.front().empty()) return result;
        return browser_crawl(async.front(), headers, true);
      }
      // The content already starts at the list, so only its end is cut; no start marker is used
      // here as in region_of().
      add_ids(idPattern, content.substr(0, end), result.ids);
      // A count of -1 also stops here, after the first page.
      if (n >= result.pageCount) return result;
    }
  }

  static ServiceProcess* service_;
  static CrawlerFields* fields_;
};

ServiceProcess* ShopPagesTest::service_ = nullptr;
CrawlerFields* ShopPagesTest::fields_ = nullptr;

// Prefixes to which a test adds the category number. Only the second contains ".tmall.", by which
// the crawls choose their fields.
const std::string kTaobao = "/site/shop/demo-shop.taobao.com/category.htm?cid=";
const std::string kTmall = "/site/shop/demo.tmall.com/category.htm?cid=";

TEST_F(ShopPagesTest, CrawlerFieldsAreTwentyTwoAndEveryPatternCompiles) {
  // A separator too many or too few in the configuration would shift the fields behind it, so the
  // number is checked before any is used.
  ASSERT_EQ(fields_->field.size(), 23u);  // index 0 unused
  // The fields used as patterns. The others, such as 5 and 12, are compared as plain text and need
  // not compile.
  for (int number : {3, 4, 7, 8, 9, 10, 16, 17, 22}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(Pattern(fields_->at(number)).ok());
  }
  EXPECT_EQ(fields_->at(11), service_->origin() + "/site/login.htm");
  EXPECT_NE(fields_->at(18), "null");
  // The category address pattern knows category pages from the other pages.
  const Pattern category(fields_->at(22));
  EXPECT_FALSE(category.all(service_->url(kTaobao + "101"), 0).empty());
  EXPECT_FALSE(
      category.all(service_->url("/site/shop/demo.tmall.com/list.htm?cid=202"), 0).empty());
  EXPECT_TRUE(category.all(service_->url("/site/login.htm?back=/site/"), 0).empty());
  EXPECT_TRUE(category.all(service_->url("/site/sec/check.htm"), 0).empty());
}

TEST_F(ShopPagesTest, BothCrawlsCollectTheCategoryItemsOnly) {
  struct Case {
    std::string address;
    int pageCount;
    std::vector<std::string> ids;
  };
  // The ids are in page order, not sorted: category 201 ends with item 3, which category 101 lists
  // as well.
  const Case cases[] = {
      {kTaobao + "101", 3, ids_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {kTaobao + "102", 2, ids_of({11, 12, 13, 14, 15})},  // asynchronous list
      {kTmall + "201", 2, ids_of({19, 20, 21, 22, 23, 24, 3})},
      {kTmall + "202", 2, ids_of({20, 21, 22})},
      // A typed pageNo and fragment: the crawl still starts at page 1.
      {kTaobao + "101&pageNo=3#list", 3, ids_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const CrawlResult direct = direct_crawl(c.address);
    EXPECT_EQ(direct.pageCount, c.pageCount);
    EXPECT_EQ(direct.ids, c.ids);
    const CrawlResult browser = browser_crawl(c.address);
    EXPECT_FALSE(browser.noItemsMarker);
    EXPECT_EQ(browser.pageCount, c.pageCount);
    EXPECT_EQ(browser.ids, c.ids);
  }
}

TEST_F(ShopPagesTest, LaterPagesComeByTheLastPageNo) {
  const std::string address = normalised(kTaobao + "101&pageNo=3#list");
  EXPECT_EQ(address, kTaobao + "101&rnd=3&list");
  const Pattern idPattern(fields_->at(9));
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Ten items in pages of four give 4, 4 and 2. With two page numbers in the query the last one
  // counts, which is why the crawls can simply append theirs.
  const Case cases[] = {
      {"", ids_of({1, 2, 3, 4})},      {"&pageNo=2&", ids_of({5, 6, 7, 8})},
      {"&pageNo=3&", ids_of({9, 10})}, {"&pageNo=2&pageNo=3&", ids_of({9, 10})},
      {"&pageNo=9&", ids_of({9, 10})},  // past the end: the last page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const ServiceReply page = get(address + c.query);
    ASSERT_EQ(page.status, 200);
    std::vector<std::string> ids;
    add_ids(idPattern, region_of(*fields_, false, page.body), ids);
    EXPECT_EQ(ids, c.ids);
    // Each page, even one asked for past the end, states the full count of 3.
    EXPECT_EQ(page_count_of(*fields_, false, page.body), 3);
  }
}

TEST_F(ShopPagesTest, PagesAreGbkWithACharsetDeclaration) {
  const ServiceReply page = get(kTmall + "201");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=GBK");
  // The length is that of the GBK bytes sent, which differs from the UTF-8 length as soon as the
  // page has Chinese text.
  EXPECT_EQ(page.header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_NE(page.body.find("charset=gbk"), std::string::npos);
  // find() compares bytes, so the shop name must be converted before it can be found in the page.
  EXPECT_NE(page.body.find(utf8_to_gbk("示例数码旗舰店")), std::string::npos);
  EXPECT_EQ(page.body.find("示例数码旗舰店"), std::string::npos);  // not UTF-8
  EXPECT_NE(page.body.find(service_->origin() + "/site/img/"), std::string::npos);
}

TEST_F(ShopPagesTest, EmptyCategoriesHaveNoPageCountAndShowTheMarker) {
  for (const std::string& address : {kTaobao + "103", kTmall + "203"}) {
    SCOPED_TRACE(address);
    const CrawlResult direct = direct_crawl(address);
    // Either no count was matched (-1) or it was 0. Both take the branch of direct_crawl() that
    // returns without ids when there is no asynchronous address.
    EXPECT_LE(direct.pageCount, 0);
    EXPECT_TRUE(direct.ids.empty());
    EXPECT_TRUE(browser_crawl(address).noItemsMarker);
  }
}

TEST_F(ShopPagesTest, LoginCategoryAnswersTheLoginPageUntilTheSessionCookie) {
  for (const auto& [address, ids] : {std::pair{kTaobao + "104", ids_of({16, 17, 18})},
                                     std::pair{kTmall + "204", ids_of({23, 24})}}) {
    SCOPED_TRACE(address);
    // Fetched directly, since get() would follow the redirect and hide the status and Location
    // checked here.
    const ServiceReply gate = service_->fetch(address);
    ASSERT_EQ(gate.status, 302);
    EXPECT_EQ(gate.header("Location").rfind(service_->origin() + "/site/login.htm?back=", 0), 0u);
    // The login page, and the security check after it, carry the category address
    // encoded: neither looks like a category page to a crawl.
    EXPECT_TRUE(Pattern(fields_->at(22)).all(gate.header("Location"), 0).empty());
    EXPECT_TRUE(direct_crawl(address).ids.empty());
    // The cookie's name alone is not enough; an unknown value is sent to the login page like no
    // cookie at all.
    EXPECT_TRUE(direct_crawl(address, {"Cookie: zuzi_session=forged"}).ids.empty());

    // Log in: the login sets the cookie and passes through the security check back to the page.
    const std::string back = gate.header("Location").substr(service_->origin().size());
    const ServiceReply login = service_->fetch(back);
    ASSERT_EQ(login.status, 200);
    EXPECT_NE(login.body.find("login-submit.htm"), std::string::npos);
    // Taken as it stands in the address, still encoded, so it can be passed on as a single query
    // value.
    const std::string backValue = back.substr(back.find("back=") + 5);
    // An empty nick is answered with a page, not with the redirect that a completed login gets.
    EXPECT_EQ(service_->fetch("/site/login-submit.htm?nick=&back=" + backValue).status, 200);
    const ServiceReply submitted =
        service_->fetch("/site/login-submit.htm?nick=buyer&password=x&back=" + backValue);
    ASSERT_EQ(submitted.status, 302);
    const std::string cookie = submitted.header("Set-Cookie");
    ASSERT_EQ(cookie.rfind("zuzi_session=", 0), 0u);
    const std::string check = submitted.header("Location");
    ASSERT_EQ(check.rfind(service_->origin() + "/site/sec/check.htm?back=", 0), 0u);
    EXPECT_TRUE(Pattern(fields_->at(22)).all(check, 0).empty());
    const ServiceReply checkPage = service_->fetch(check.substr(service_->origin().size()));
    ASSERT_EQ(checkPage.status, 200);
    const size_t pass = checkPage.body.find("/site/sec/pass.htm?back=");
    ASSERT_NE(pass, std::string::npos);
    // The link runs up to the double quote that closes its attribute in the page.
    const std::string passTarget =
        checkPage.body.substr(pass, checkPage.body.find('"', pass) - pass);
    const ServiceReply passed = service_->fetch(passTarget);
    ASSERT_EQ(passed.status, 302);
    // The category address has been through login, check and pass by now and must come out exactly
    // as it went in.
    EXPECT_EQ(passed.header("Location"), service_->url(address));

    // Only the name and value go back to the service, not the attributes after the semicolon. The
    // cookie in front shows that the session is found among several.
    const std::string session = "Cookie: other=1; " + cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(direct_crawl(address, {session}).ids, ids);
    EXPECT_EQ(browser_crawl(address, {session}).ids, ids);
  }
}

TEST_F(ShopPagesTest, BackAddressesStayOnTheSite) {
  // Each value must lead to the site's start page instead: other hosts, paths outside the site,
  // ways up in plain or encoded form, and a line break.
  for (const std::string back :
       {"http://elsewhere.example.test/", "//elsewhere.example.test/x", "/config%3Fv=3.5",
        "/site/..%2f..%2fconfig.txt", "/site/%0d%0aSet-Cookie:%20x=1",
        // Encoded twice: once decoded they still read as a way up to a browser.
        "/site/%252e%252e/config", "/site/%252E%252E%252Fconfig.txt", "/site/a%255c..%255cb",
        "/site/a\\b"}) {
    SCOPED_TRACE(back);
    const ServiceReply passed = service_->fetch("/site/sec/pass.htm?back=" + back);
    ASSERT_EQ(passed.status, 302);
    const std::string location = passed.header("Location");
    EXPECT_EQ(location.rfind(service_->origin() + "/site/", 0), 0u) << location;
    EXPECT_EQ(location, service_->origin() + "/site/");
    // If the encoded line break reached the Location header decoded, the rest of that value would
    // become a header of its own. An empty value shows that it did not.
    EXPECT_EQ(passed.header("Set-Cookie"), "");
  }
}

TEST_F(ShopPagesTest, UnknownShopsAndCategoriesAreNotFound) {
  // Category 101 exists in another shop, so here it is the shop name that decides. The next two
  // have a known shop with an unknown category and with none.
  EXPECT_EQ(service_->fetch("/site/shop/nobody.taobao.com/category.htm?cid=101").status, 404);
  EXPECT_EQ(service_->fetch(kTaobao + "999").status, 404);
  EXPECT_EQ(service_->fetch("/site/shop/demo-shop.taobao.com/category.htm").status, 404);
}

}  // namespace
}  // namespace zuzi::test
