/*
 * Fetches the crawler configuration, parses it and publishes it to the rest of the process.
 * crawler_config_load fills the address template from the settings, converts the answer to GBK,
 * has parse_crawler_config split it and passes the result to crawler_config_install. The mutex
 * guards only the shared pointer: a stored configuration is const and replaced whole, so a caller
 * holding the pointer from crawler_config keeps a consistent one across a later load.
 */
#include "intake/crawler_config.h"

#include <mutex>

#include "core/remote_config.h"
#include "core/settings.h"
#include "util/http_get.h"
#include "util/log.h"
#include "util/text.h"

namespace zuzi {
namespace {

std::mutex g_configMutex;
std::shared_ptr<const CrawlerConfig> g_config;

}  // namespace

const std::string* CrawlerConfig::field(int n) const {
  // Field 1 sits at index 0. The fieldCount test makes a field that did not arrive null, where the
  // array alone would show an empty string.
  if (n < 1 || n > CRAWLER_CONFIG_FIELDS || n > fieldCount) return nullptr;
  return &fields[static_cast<size_t>(n - 1)];
}

const std::string* CrawlerConfig::pick(int taobaoField, bool isTmall) const {
  // Relies on the enum placing each Tmall field right after its Taobao one: kFieldItemIdTaobao (9)
  // with isTmall reads field 10.
  return field(isTmall ? taobaoField + 1 : taobaoField);
}

bool CrawlerConfig::loaded() const {
  const std::string* cookie = field(kFieldCookieTaobao);
  return cookie != nullptr && !cookie->empty();
}

bool CrawlerConfig::login_option_visible() const {
  const std::string* holder = field(kFieldAsyncElementTaobao);
  return holder != nullptr && *holder != "null";
}

CrawlerConfig parse_crawler_config(std::string_view answerGbk) {
  if (size_t zero = answerGbk.find('\0'); zero != std::string_view::npos) {
    answerGbk = answerGbk.substr(0, zero);
  }
  CrawlerConfig config;
  // Neighbouring separators give empty fields; fields past the last one are left out.
  for (std::string_view field : str_split(answerGbk, '~', EmptyPieces::kKeep)) {
    // Stops before a 23rd piece would be written past the end of the array.
    if (config.fieldCount == CRAWLER_CONFIG_FIELDS) break;
    config.fields[static_cast<size_t>(config.fieldCount++)] = field;
  }
  const std::string* follow = config.field(kFieldFollowAsync);
  config.followAsync = follow != nullptr && *follow == "1";
  const std::string* ticked = config.field(kFieldLoginTicked);
  config.loginTicked = ticked != nullptr && *ticked == "1";
  return config;
}

bool crawler_config_load(std::string* errorUtf8) {
  const Settings& s = settings();
  const std::string address = expand_template(
      s.crawlerConfigUrl,
      {{"version", program_version_text()}, {"account1", s.account1}, {"account2", s.account2}});
  HttpResultPtr fetched(http_get(address.c_str(), nullptr, 1, 0));
  if (!fetched || fetched->ok == 0 || fetched->body == nullptr) {
    if (errorUtf8 != nullptr) {
      *errorUtf8 = fetched && fetched->error != nullptr ? fetched->error : "无法获取宝贝分类配置";
    }
    return false;
  }
  const std::string answerGbk =
      utf8_to_gbk(std::string_view(fetched->body, static_cast<size_t>(fetched->bodyLength)));
  auto config = std::make_shared<CrawlerConfig>(parse_crawler_config(answerGbk));
  // A short answer is logged but still installed and counted as success, so users of field() and
  // pick() must be ready for null.
  if (config->fieldCount < CRAWLER_CONFIG_FIELDS) {
    log_line("宝贝分类配置只有 " + std::to_string(config->fieldCount) + " 项，应为 " +
             std::to_string(CRAWLER_CONFIG_FIELDS) + " 项");
  }
  crawler_config_install(std::move(config));
  return true;
}

std::shared_ptr<const CrawlerConfig> crawler_config() {
  std::lock_guard<std::mutex> lock(g_configMutex);
  return g_config;
}

void crawler_config_install(std::shared_ptr<const CrawlerConfig> config) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_config = std::move(config);
}

}  // namespace zuzi
