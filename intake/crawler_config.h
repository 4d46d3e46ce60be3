// The crawler configuration: how category pages are read (cookies, patterns, markers,
// element ids), 22 fields fetched from the configuration service the first time the
// category dialog is opened (or zuzi-cli crawls).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace zuzi {

constexpr int CRAWLER_CONFIG_FIELDS = 22;

// Field numbers, from 1 in the order in which they arrive. Pairs are (Taobao, Tmall).
enum CrawlerField : int {
  kFieldCookieTaobao = 1,
  kFieldCookieTmall = 2,
  kFieldPageCountTaobao = 3,
  kFieldPageCountTmall = 4,
  kFieldRegionStartTaobao = 5,
  kFieldRegionStartTmall = 6,
  kFieldRegionEndTaobao = 7,
  kFieldRegionEndTmall = 8,
  kFieldItemIdTaobao = 9,
  kFieldItemIdTmall = 10,
  kFieldLoginPage = 11,
  kFieldListElementTaobao = 12,
  kFieldListElementTmall = 13,
  kFieldNoItemsTaobao = 14,
  kFieldNoItemsTmall = 15,
  kFieldAsyncAddressTaobao = 16,
  kFieldAsyncAddressTmall = 17,
  kFieldAsyncElementTaobao = 18,
  kFieldAsyncElementTmall = 19,
  kFieldFollowAsync = 20,
  kFieldLoginTicked = 21,
  kFieldCategoryAddress = 22,
};

struct CrawlerConfig {
  // Fields 1 to 22 as received, in GBK; fields at or past fieldCount are missing,
  // which is not the same as empty.
  std::array<std::string, CRAWLER_CONFIG_FIELDS> fields;
  int fieldCount = 0;
  bool followAsync = false;  // field 20 is exactly "1"
  bool loginTicked = false;  // field 21 is exactly "1"

  // Field n (1-22), or nullptr when it did not arrive.
  const std::string* field(int n) const;
  // Of a (Taobao, Tmall) pair: taobaoField, or the field after it when isTmall.
  const std::string* pick(int taobaoField, bool isTmall) const;
  // Field 1 arrived non-empty: the configuration need not be fetched again.
  bool loaded() const;
  // The login option and the login button are shown unless field 18 is missing or
  // equal to "null".
  bool login_option_visible() const;
};

// Splits an answer already converted to GBK at every "~" (consecutive separators give
// empty fields; fields beyond 22 are ignored; a zero byte ends the answer).
CrawlerConfig parse_crawler_config(std::string_view answerGbk);

// Fetches the configuration from the crawlerConfigUrl template ({version},
// {account1}, {account2}), converts it from UTF-8 to GBK and parses it. An answer with
// fewer than 22 fields is reported in the log. On success the configuration is stored
// (see crawler_config) and true returned; when the fetch fails, *errorUtf8 receives
// its error text and the stored configuration is left as it was.
bool crawler_config_load(std::string* errorUtf8);

// The stored configuration, or null before the first successful load. A configuration
// whose field 1 is empty is replaced by the next load.
std::shared_ptr<const CrawlerConfig> crawler_config();
// Stores a configuration (tests; crawler_config_load uses it).
void crawler_config_install(std::shared_ptr<const CrawlerConfig> config);

}  // namespace zuzi
