// The programs' own client reads every answer of the sample service: the fetch into
// memory for the services and pages, the picture fetch for the pictures (with
// keep-alive, a redirect to a "_.webp" address and a missing picture). ZUZI_NEEDS_SERVICE
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/settings.h"
#include "core/process.h"
#include "startup/startup.h"
#include "support/scoped_home.h"
#include "support/service_process.h"
#include "util/http_get.h"
#include "util/image_fetch.h"

namespace zuzi::test {
namespace {

// Runs the library's start-up once per test, then fetches from a service that serves the sample
// folder. Both members exist before SetUp runs, so the scoped home is in place when core_startup
// is called.
class SampleClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(core_startup("", &error), kStartupOk) << error;
    ASSERT_TRUE(service_.ok()) << service_.error();
  }

  // The returned pointer owns the result, so the body may be read only while it is kept.
  HttpResultPtr get(const std::string& pathAndQuery, const char* cookie = nullptr) {
    return HttpResultPtr(http_get(service_.url(pathAndQuery).c_str(), cookie, 1, 0));
  }

  ScopedHome home_;
  ServiceProcess service_{sample_service_root()};
};

TEST_F(SampleClientTest, ServiceAnswersAndPagesArriveWhole) {
  const std::string accounts = ServiceProcess::default_account_query();
  // A case with ok 0 has no body to look for, so its bodyPart stays empty. The unknown item 42
  // still counts as ok: its refusal is the text of a good HTTP answer, unlike the wrong key and
  // the missing picture.
  struct Case {
    std::string target;
    const char* cookie;
    int ok;
    std::string bodyPart;
  };
  const Case cases[] = {
      {"/config?v=3.5&" + accounts, nullptr, 1, "0^all^"},
      {"/crawler?v=3.5&" + accounts, "", 1, "zuzi_visit=1~zuzi_visit=1~"},
      {"/item?r=3&" + accounts + "&id=610000000014&n=0", nullptr, 1, "\"item_get_response\""},
      {"/item?r=1&" + accounts + "&id=42&n=5", nullptr, 1, "没有找到宝贝"},
      {"/site/shop/demo-shop.taobao.com/category.htm?cid=101", "zuzi_visit=1", 1, "page-info>1/3"},
      // The login category: the one redirect followed lands on the login page.
      {"/site/shop/demo.tmall.com/category.htm?cid=204", "zuzi_visit=1", 1, "login-submit.htm"},
      {"/config?v=3.5&u=zuzi-demo&k=other", nullptr, 0, ""},
      {"/site/img/missing-404.jpg", nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResultPtr result = get(c.target, c.cookie);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ok, c.ok) << (result->error ? result->error : "");
    if (c.ok) {
      ASSERT_NE(result->body, nullptr);
      // Built with the stated length, so a zero byte inside the body would not cut the search
      // short.
      EXPECT_NE(std::string(result->body, result->bodyLength).find(c.bodyPart), std::string::npos);
    }
  }
}

TEST_F(SampleClientTest, PicturesArriveWithKeepAliveAndRedirects) {
  // The size must be greater than above, which tells a whole picture from a short error page; it
  // is not looked at when the fetch is to fail.
  struct Case {
    std::string picture;
    int result;
    uintmax_t above;
  };
  const Case cases[] = {
      {"i01-1.jpg", 1, 512000}, {"i02-1.png", 1, 512000}, {"i04-2.gif", 1, 1000},
      {"i05-2.bmp", 1, 512000}, {"r12-4.jpg", 1, 1000},   {"missing-404.jpg", -1, 0},
      {"i01-1.jpg", 1, 512000},  // again, on a kept connection
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    // The number goes up before use, so the files are picture1.tbi to picture7.tbi in the order of
    // the table. The repeated i01-1.jpg thus gets a file of its own, and the redirected r12-4.jpg
    // is picture5.tbi, which is read again below: a change in the order of the cases must change
    // that name too.
    const std::string path = home_.file("picture" + std::to_string(++number) + ".tbi");
    char error[1024] = {};
    EXPECT_EQ(image_fetch(service_.url("/site/img/" + c.picture).c_str(), path.c_str(), error,
                          sizeof error, 1, 0),
              c.result)
        << error;
    if (c.result == 1) {
      EXPECT_GT(std::filesystem::file_size(path), c.above);
    } else {
      // A failed fetch must leave nothing at the path, not even an empty file.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  // The moved picture is the one its redirect names, without the "_.webp" suffix.
  HttpResultPtr target = get("/site/img/i12-4.jpg");
  ASSERT_EQ(target->ok, 1);
  // Compares sizes, not contents, between the picture saved through the redirect and the one
  // fetched directly.
  EXPECT_EQ(std::filesystem::file_size(home_.file("picture5.tbi")),
            static_cast<uintmax_t>(target->bodyLength));
}

TEST_F(SampleClientTest, DefaultSettingsReachTheSample) {
  // The defaults name the service on 127.0.0.1:18765; this one listens elsewhere.
  const std::string defaultOrigin = "http://127.0.0.1:18765";
  const auto here = [&](std::string address) {
    EXPECT_EQ(address.rfind(defaultOrigin, 0), 0u) << address;
    return service_.origin() + address.substr(defaultOrigin.size());
  };
  const Settings defaults = default_settings();
  // The accounts come from the defaults themselves, so the addresses also show that the sample
  // accepts the default account.
  const std::map<std::string, std::string> values = {
      {"version", "3.5"}, {"account1", defaults.account1}, {"account2", defaults.account2},
      {"rand", "2"},      {"id", "610000000019"},          {"rows", "0"}};
  // The first three are templates and need the values filled in; the others are used as they
  // stand.
  const std::string addresses[] = {
      expand_template(defaults.configServiceUrl, values),
      expand_template(defaults.crawlerConfigUrl, values),
      expand_template(defaults.itemServiceUrl, values),
      defaults.placeholderImageUrl,
      defaults.siteUrl,
      defaults.usageHelpUrl,
      defaults.unpackHelpUrl,
      defaults.updatePageUrl,
      defaults.securityCheckSite,
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    HttpResultPtr result(http_get(here(address).c_str(), nullptr, 1, 0));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ok, 1) << (result->error ? result->error : "");
  }
  // Fetched again to look at the body, since ok is also 1 for an answer that merely says the item
  // was not found.
  HttpResultPtr item(
      http_get(here(expand_template(defaults.itemServiceUrl, values)).c_str(), nullptr, 1, 0));
  ASSERT_EQ(item->ok, 1);
  EXPECT_NE(std::string(item->body).find("\"item_get_response\""), std::string::npos);
  // The skipped hosts of the defaults are the ones the sample's descriptions use.
  ASSERT_FALSE(defaults.skippedImageHosts.empty());
  // front() needs an element, hence the assertion before it.
  EXPECT_EQ(defaults.skippedImageHosts.front(), ".skip-a.example.test/");
}

}  // namespace
}  // namespace zuzi::test
