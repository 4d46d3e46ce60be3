// Endpoints of zuzi-service, checked against a running service (ZUZI_NEEDS_SERVICE).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/service_process.h"

namespace zuzi::test {
namespace {

// Has no "&" at either end, so the targets below put one before it and one before whatever
// follows.
const std::string kAccounts = ServiceProcess::default_account_query();

// Deletes the whole tree from its root. Items looked up in it are borrowed and must not be used
// once the Json is gone.
struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Gives an empty string when the body is not JSON, has no error_response or has no text in
// sub_msg: cJSON's lookups take a null object and return null, so no step needs its own check. The
// text is copied into the result before the tree is freed.
std::string sub_msg_of(const std::string& body) {
  Json json(cJSON_Parse(body.c_str()));
  const cJSON* error = cJSON_GetObjectItemCaseSensitive(json.get(), "error_response");
  const cJSON* sub = cJSON_GetObjectItemCaseSensitive(error, "sub_msg");
  return cJSON_IsString(sub) ? sub->valuestring : "";
}

// Starts a fresh service for each test on a folder of its own. The catalog holds one good item,
// one ready-made error answer and one file that is not JSON, which between them cover the item
// endpoint's outcomes.
class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(folder_.write("items/610000000001.json",
                              R"({"title":"测试宝贝","num_iid":610000000001,)"
                              R"("desc":"<img src=\"{origin}/site/img/a.jpg\">"})"));
    ASSERT_TRUE(folder_.write("items/610000000002.json",
                              R"({"error_response":{"sub_msg":"宝贝已被删除"}})"));
    ASSERT_TRUE(folder_.write("items/610000000003.json", "not json"));
    // Four lines that become three fields: the comment is dropped, "first" stays, the blank line
    // stays as an empty field, and the address has its origin filled in. Joined with "~" this
    // gives "first~~" and then the address.
    ASSERT_TRUE(folder_.write("crawler.txt", "# comment\nfirst\n\n{origin}/site/login.htm\n"));
    // Started after the files are written, so the service finds the complete folder from its first
    // moment.
    service_ = std::make_unique<ServiceProcess>(folder_.path());
    ASSERT_TRUE(service_->ok()) << service_->error();
  }

  TemporaryServiceFolder folder_;
  // Declared after folder_ and therefore destroyed before it, so the process goes while its folder
  // object still exists.
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(EndpointsTest, ConfigAnswerIsTheFileWithoutItsLineEnd) {
  const ServiceReply reply = service_->fetch("/config?v=3.5&" + kAccounts);
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body, "0^all^");
  // "0^all^" is six bytes; a line end left on the answer would make it longer.
  EXPECT_EQ(reply.header("Content-Length"), "6");
  EXPECT_EQ(reply.header("Content-Encoding"), "");
}

TEST_F(EndpointsTest, CrawlerAnswerJoinsFieldsSkipsCommentsAndFillsOrigin) {
  const ServiceReply reply = service_->fetch("/crawler?v=3.5&" + kAccounts);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "first~~" + service_->origin() + "/site/login.htm");
}

TEST_F(EndpointsTest, ItemAnswerWrapsTheCatalogItemAndFillsOrigin) {
  const ServiceReply reply = service_->fetch("/item?r=2&" + kAccounts + "&id=610000000001&n=0");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  Json json(cJSON_Parse(reply.body.c_str()));
  ASSERT_TRUE(json) << reply.body;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(json.get(), "item_get_response"), "item");
  ASSERT_TRUE(cJSON_IsObject(item));
  // Parsing has already turned the escaped quotes into plain ones, so the expected text has no
  // backslashes.
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(item, "desc")->valuestring,
               ("<img src=\"" + service_->origin() + "/site/img/a.jpg\">").c_str());
  // The number keeps its twelve digits as written.
  EXPECT_NE(reply.body.find("\"num_iid\":610000000001"), std::string::npos);
}

TEST_F(EndpointsTest, ItemErrorAnswers) {
  // The cases with status 200 carry their error in the body, so the status alone does not tell a
  // found item from a refused one.
  struct Case {
    std::string id;
    int status;
    std::string subMsgPart;  // empty: not an error_response
  };
  const Case cases[] = {
      {"999", 200, "没有找到宝贝"},           // not in the catalog
      {"12a4", 200, "宝贝ID"},                // not decimal digits
      {"", 200, "宝贝ID"},                    // no id at all
      {"610000000002", 200, "宝贝已被删除"},  // a whole answer in the catalog, as it is
      {"610000000003", 500, ""},              // a broken catalog file is never a 200
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id=" + c.id);
    const ServiceReply reply = service_->fetch("/item?r=1&" + kAccounts + "&id=" + c.id + "&n=3");
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, c.status);
    if (!c.subMsgPart.empty()) {
      EXPECT_NE(sub_msg_of(reply.body).find(c.subMsgPart), std::string::npos) << reply.body;
    }
  }
  // The plain reasons are neither gone nor wait answers.
  const std::string badId = sub_msg_of(service_->fetch("/item?" + kAccounts + "&id=x").body);
  // An ill-formed id must not read like the two answers with a meaning of their own, the item that
  // is gone and the request to wait.
  EXPECT_EQ(badId.find("没有找到宝贝"), std::string::npos);
  EXPECT_EQ(badId.find("请等待 "), std::string::npos);
}

TEST_F(EndpointsTest, RefusedAccountsAndMissingFilesAreHttpErrors) {
  // Removed while the service is running: the 404 expected below shows that the file is not kept
  // from start-up.
  std::filesystem::remove(folder_.path() / "config.txt");
  struct Case {
    std::string target;
    int status;
  };
  // The refused accounts are a wrong key, a missing key, a name one letter short, no account, name
  // and key swapped, and both empty. The wrong key gets 403 although config.txt is gone, so the
  // account is checked before the file.
  const Case cases[] = {
      {"/config?v=3.5&u=zuzi-demo&k=wrong", 403},
      {"/config?v=3.5&u=zuzi-demo", 403},
      {"/crawler?v=3.5&u=zuzi-dem&k=zuzi-demo-key", 403},
      {"/crawler?v=3.5", 403},
      {"/item?r=1&u=zuzi-demo-key&k=zuzi-demo&id=610000000001&n=0", 403},
      {"/item?r=1&u=&k=&id=610000000001&n=0", 403},
      {"/config?v=3.5&" + kAccounts, 404},  // config.txt removed above
      {"/nothing-here", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const ServiceReply reply = service_->fetch(c.target);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.find("item_get_response"), std::string::npos);
  }
}

TEST_F(EndpointsTest, AccessLogHasOneLinePerRequestWithTheAccountsMasked) {
  service_->fetch("/item?r=1&u=zuzi-demo&k=zuzi-demo-key&id=999&n=0");
  service_->fetch("/site/login-submit.htm?nick=buyer&password=hunter2&back=/site/");
  service_->fetch("/config?v=3.5&u=zuzi-demo&k=wrong-secret");
  // Waits for the line of the last request before the log is read. The checks for absent text
  // would otherwise pass on a log that had not yet been written.
  ASSERT_TRUE(service_->wait_for_standard_error("GET /config?v=3.5&u=***&k=*** 403"));
  const std::string log = service_->standard_error();
  EXPECT_NE(log.find("GET /item?r=1&u=***&k=***&id=999&n=0 200 "), std::string::npos) << log;
  // Covers the key as well as the name, since "zuzi-demo-key" begins with the same text.
  EXPECT_EQ(log.find("zuzi-demo"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_NE(log.find("password=***"), std::string::npos) << log;
}

TEST(EndpointsRateLimit, AnAccountOverItsLimitIsToldHowLongToWait) {
  // The 2 is the item limit: the first two requests below are answered and the third is told to
  // wait.
  TemporaryServiceFolder folder(2);
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(folder.write("items/7.json", R"({"title":"t","num_iid":7})"));
  ServiceProcess service(folder.path());
  ASSERT_TRUE(service.ok()) << service.error();
  const std::string item = "/item?r=1&" + kAccounts + "&id=7&n=0";
  EXPECT_NE(service.fetch(item).body.find("item_get_response"), std::string::npos);
  EXPECT_NE(service.fetch(item).body.find("item_get_response"), std::string::npos);
  const std::string waitText = sub_msg_of(service.fetch(item).body);
  // rfind with position 0 tests for a prefix, and the number read next has to follow it directly.
  ASSERT_EQ(waitText.rfind("请等待 ", 0), 0u) << waitText;
  // size() counts bytes, as the pointer does, so the multi-byte characters are skipped correctly.
  // atoi gives 0 when no number follows, which the lower bound of 1 then catches.
  const int seconds = std::atoi(waitText.c_str() + std::string("请等待 ").size());
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 60);
  // The limit counts items only; the configuration still answers.
  EXPECT_EQ(service.fetch("/config?v=3.5&" + kAccounts).status, 200);
}

}  // namespace
}  // namespace zuzi::test
