// ZUZI_NEEDS_SERVICE
#include "intake/crawler_config.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/service_process.h"
#include "util/log.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/text.h"
#include "util/tls.h"

namespace zuzi {
namespace {

// Builds an answer of n fields joined by ~, numbered from 1: fields(3) gives f1~f2~f3, with no
// separator at the end.
std::string fields(int n, const std::string& prefix = "f") {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) out += '~';
    out += prefix + std::to_string(i);
  }
  return out;
}

// A separator always starts another field, so even an empty answer has one. The configuration
// counts as loaded when field 1 is not empty, however few fields came. The login option depends on
// field 18, which must be present and not the text null. In the "18 null" case, fields 20 and 21
// are the two that hold 1 and so switch both flags on.
TEST(CrawlerConfig, ParsesFieldsKeepingWhichArrived) {
  struct Case {
    const char* name;
    std::string answer;
    int count;
    bool loaded;
    bool loginVisible;
    bool follow;
    bool ticked;
  } cases[] = {
      {"all 22", fields(22), 22, true, true, false, false},
      {"more than 22 ignored", fields(25), 22, true, true, false, false},
      {"empty answer: one empty field", "", 1, false, false, false, false},
      {"field 1 empty", "~" + fields(21), 22, false, true, false, false},
      {"17 fields: 18 missing hides the login option", fields(17), 17, true, false, false, false},
      {"18 empty: the login option shows", fields(17) + "~", 18, true, true, false, false},
      {"18 null", fields(17) + "~null~x~1~1~p", 22, true, false, true, true},
      {"flags only when exactly 1", fields(19) + "~ 1~11~p", 22, true, true, false, false},
      {"zero byte ends the answer", fields(3) + std::string("\0~x~y", 5), 3, true, false, false,
       false},
  };
  for (const Case& c : cases) {
    CrawlerConfig config = parse_crawler_config(c.answer);
    EXPECT_EQ(config.fieldCount, c.count) << c.name;
    EXPECT_EQ(config.loaded(), c.loaded) << c.name;
    EXPECT_EQ(config.login_option_visible(), c.loginVisible) << c.name;
    EXPECT_EQ(config.followAsync, c.follow) << c.name;
    EXPECT_EQ(config.loginTicked, c.ticked) << c.name;
    // Fields are numbered from 1; a number outside 1 to fieldCount gives a null pointer, not an
    // empty string.
    EXPECT_EQ(config.field(c.count + 1), nullptr) << c.name;
    EXPECT_EQ(config.field(0), nullptr) << c.name;
  }

  // The middle field arrived empty, so it has an address to return, unlike a field that did not
  // arrive.
  CrawlerConfig config = parse_crawler_config("a~~c");
  ASSERT_NE(config.field(2), nullptr);
  EXPECT_EQ(*config.field(2), "");
  EXPECT_EQ(*config.field(3), "c");
  // With the flag set, pick moves one field further: from field 1 to field 2 here. A pair that
  // lies beyond the three fields gives null, just as field() does.
  EXPECT_EQ(config.pick(kFieldCookieTaobao, true), config.field(2));
  EXPECT_EQ(config.pick(kFieldCookieTaobao, false), config.field(1));
  EXPECT_EQ(config.pick(kFieldPageCountTaobao, true), nullptr);
}

class CrawlerConfigLoad : public ::testing::Test {
 protected:
  // Runs once for the whole suite, ahead of its first test, because the fetches below need the
  // socket pools and TLS in place.
  static void SetUpTestSuite() {
    socket_pool_init();
    std::string error;
    ASSERT_TRUE(tls_init(&error)) << error;
    ssl_socket_pool_init();
  }
  // The sink, the settings and the stored configuration belong to the whole process, so without
  // this they would carry over into the next test.
  void TearDown() override {
    set_log_sink(nullptr);
    settings_install(default_settings());
    crawler_config_install(nullptr);
  }
  // The names in braces stay in the installed address; the load fills them in when it builds the
  // request. Starting from the defaults drops any setting a test changed earlier.
  void point_at(const std::string& origin) {
    Settings s = default_settings();
    s.crawlerConfigUrl = origin + "/crawler?v={version}&u={account1}&k={account2}";
    settings_install(s);
  }
};

TEST_F(CrawlerConfigLoad, LoadsTheSampleInGbk) {
  test::ServiceProcess service(test::sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  point_at(service.origin());
  std::string error;
  ASSERT_TRUE(crawler_config_load(&error)) << error;
  auto config = crawler_config();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->fieldCount, 22);
  EXPECT_TRUE(config->loaded());
  EXPECT_TRUE(config->login_option_visible());
  EXPECT_TRUE(config->followAsync);
  EXPECT_FALSE(config->loginTicked);
  // The stored text is in GBK, so the UTF-8 literal has to be converted before the two can match.
  EXPECT_EQ(*config->field(kFieldNoItemsTaobao), utf8_to_gbk("没有找到相应的宝贝"));
  EXPECT_EQ(*config->field(kFieldLoginPage), service.origin() + "/site/login.htm");
  // The request carried the version and the accounts.
  EXPECT_TRUE(service.wait_for_standard_error("/crawler?v=3.5&u=***&k=***"))
      << service.standard_error();
}

TEST_F(CrawlerConfigLoad, ShortAnswerIsLoggedAndAFailedFetchKeepsTheStoredOne) {
  test::TemporaryServiceFolder folder;
  ASSERT_TRUE(folder.ok());
  // Each line of the file supplies one field. The empty first line becomes an empty field 1, and
  // the last line end adds no fourth field.
  ASSERT_TRUE(folder.write("crawler.txt", "\nc2\np3\n"));
  test::ServiceProcess service(folder.path());
  ASSERT_TRUE(service.ok()) << service.error();
  point_at(service.origin());

  std::mutex mutex;
  std::vector<std::string> logged;
  // The sink writes to locals of this test, and the lock keeps the list whole if a line is logged
  // from another thread.
  set_log_sink([&](std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    logged.emplace_back(text);
  });
  std::string error;
  ASSERT_TRUE(crawler_config_load(&error)) << error;
  auto config = crawler_config();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->fieldCount, 3);
  EXPECT_FALSE(config->loaded());  // field 1 empty: the next opening asks again
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "宝贝分类配置只有 3 项，应为 22 项");
  }

  // The service gone: the error text of the fetch, the stored configuration kept.
  service.stop();
  // Cleared so that a text found afterwards must come from the second load.
  error.clear();
  EXPECT_FALSE(crawler_config_load(&error));
  EXPECT_FALSE(error.empty());
  // Compares pointers: the very object stored by the first load is still installed, not an equal
  // copy.
  EXPECT_EQ(crawler_config(), config);
}

// An HTTP refusal has to fail the load and name the status in the error text. The configuration is
// null at the end only because TearDown clears it after each test, and this load stores nothing.
TEST_F(CrawlerConfigLoad, RefusedAccountIsAFailure) {
  test::ServiceProcess service(test::sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  // Built here instead of through point_at, which would install the default second account.
  Settings s = default_settings();
  s.crawlerConfigUrl = service.origin() + "/crawler?v={version}&u={account1}&k={account2}";
  s.account2 = "wrong";
  settings_install(s);
  std::string error;
  EXPECT_FALSE(crawler_config_load(&error));
  EXPECT_NE(error.find("403"), std::string::npos) << error;
  EXPECT_EQ(crawler_config(), nullptr);
}

}  // namespace
}  // namespace zuzi
