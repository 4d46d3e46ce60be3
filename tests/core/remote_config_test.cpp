/*
 * Checks the start-up question to the configuration service: the request sent, the answer parsed,
 * and what the user then sees. A scripted local server supplies replies and records requests,
 * while a fake front end records message boxes, opened addresses and log lines. Each fetch reads
 * the installed settings, so a test installs its address first and queues a reply before calling
 * fetch_remote_config. Pools, settings, environment and published property ids belong to the whole
 * process, which is why the fixture and tests restore what they can.
 */
#include "core/remote_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/fake_frontend.h"
#include "support/scoped_locale.h"
#include "support/scripted_server.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tls.h"

namespace zuzi {
namespace {

using test::http_response;
using test::Reply;
using test::ScriptedServer;

// Copies the list's C strings so that they can be compared by value. A null list gives an empty
// vector.
std::vector<std::string> strings_of(const PtrList* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; list && i < list->count; ++i) {
    out.emplace_back(static_cast<const char*>(list->items[i]));
  }
  return out;
}

// The body is split at ^: the first field is the status, kept exactly ("01" and "1 " are not "1"),
// and the second holds ids separated by commas, with empty pieces dropped. Later fields are
// ignored, so "2^^7,8^9,10" has no ids. A NUL ends the body: the row of 7 bytes yields 5 but not 6
// or 7. Its literal is in two parts because \06 would be read as one octal escape.
TEST(RemoteConfigAnswer, FieldsAndIds) {
  struct Case {
    std::string body;
    std::string status;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"0^all^", "0", {"all"}},
      {"0^20000,,1627207^x^y", "0", {"20000", "1627207"}},
      {"1", "1", {}},
      {"0^", "0", {}},
      {"0^,,", "0", {}},
      {"01^5", "01", {"5"}},
      {"1 ^5", "1 ", {"5"}},
      {"2^^7,8^9,10", "2", {}},
      {"^3,4", "", {"3", "4"}},
      {std::string("0^5\0"
                   "6,7",
                   7),
       "0",
       {"5"}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RemoteConfigAnswer a = parse_remote_config_answer(c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.ids, c.ids);
  }
}

class RemoteConfigTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since the pools and TLS are shared by the
  // process. If TLS fails to start, the assertion leaves before the TLS pool is set up.
  static void SetUpTestSuite() {
    socket_pool_init();
    std::string error;
    ASSERT_TRUE(tls_init(&error)) << error;
    ssl_socket_pool_init();
  }
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    Settings s = default_settings();
    s.configServiceUrl = server_.url("/config?v={version}&u={account1}&k={account2}");
    // The ampersand would split the query if it were sent as it is; the requests below must carry
    // a%26b. The second account keeps its default value.
    s.account1 = "a&b";
    s.updatePageUrl = "http://127.0.0.1:1/site/maker/update.html";
    settings_install(s);
  }
  void TearDown() override { settings_install(default_settings()); }

  ScriptedServer server_;
  FakeFrontend fe_;
  // Declared after the front end whose address it takes, so it is destroyed before it.
  ScopedFrontend installed_{&fe_};
};

// Status 1 asks yes or no and opens the update page only on yes. Status 2 informs and opens the
// page whatever the answer, here kNo. A 404 counts as unreachable, just like an address where
// nothing listens. With askUser false the outcome is the same but neither box nor page appears.
TEST_F(RemoteConfigTest, StatusesAskTheUserAndOpenTheUpdatePage) {
  const std::string update = "http://127.0.0.1:1/site/maker/update.html";
  const std::string offer = "检查到新的版本，是否需要进入官网下载新版本？";
  const std::string forced = "软件最近有重要升级，请到官网下载最新版使用！";
  const std::string unreachable = "无法获取类目属性等信息，请重试！";
  struct Case {
    std::optional<Reply> reply;  // none: nothing listens at the address
    bool askUser;
    MsgAnswer answer;
    RemoteConfigOutcome outcome;
    std::string box;  // "" when no message box is shown
    MsgButtons buttons;
    MsgIcon icon;
    bool opened;
  };
  const Case cases[] = {
      {Reply::whole(http_response("0^^")), true, MsgAnswer::kYes, RemoteConfigOutcome::kNothing, "",
       MsgButtons::kOk, MsgIcon::kNone, false},
      {Reply::whole(http_response("1 ")), true, MsgAnswer::kYes, RemoteConfigOutcome::kNothing, "",
       MsgButtons::kOk, MsgIcon::kNone, false},
      {Reply::whole(http_response("1")), true, MsgAnswer::kYes, RemoteConfigOutcome::kUpdateOffered,
       offer, MsgButtons::kYesNo, MsgIcon::kQuestion, true},
      {Reply::whole(http_response("1^")), true, MsgAnswer::kNo, RemoteConfigOutcome::kUpdateOffered,
       offer, MsgButtons::kYesNo, MsgIcon::kQuestion, false},
      {Reply::whole(http_response("2^^")), true, MsgAnswer::kNo, RemoteConfigOutcome::kUpdateForced,
       forced, MsgButtons::kOk, MsgIcon::kInformation, true},
      {Reply::whole(http_response("x", "", "HTTP/1.1 404 Not Found")), true, MsgAnswer::kOk,
       RemoteConfigOutcome::kUnreachable, unreachable, MsgButtons::kOk, MsgIcon::kError, false},
      {std::nullopt, true, MsgAnswer::kOk, RemoteConfigOutcome::kUnreachable, unreachable,
       MsgButtons::kOk, MsgIcon::kError, false},
      // The caller reports by itself: nothing shown, nothing opened.
      {Reply::whole(http_response("2")), false, MsgAnswer::kYes, RemoteConfigOutcome::kUpdateForced,
       "", MsgButtons::kOk, MsgIcon::kNone, false},
      {std::nullopt, false, MsgAnswer::kYes, RemoteConfigOutcome::kUnreachable, "", MsgButtons::kOk,
       MsgIcon::kNone, false},
  };
  // Each row starts from this copy, so the dead address of one row does not carry over to the
  // next.
  const Settings live = settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    Settings settingsForCase = live;
    if (c.reply) {
      server_.push_reply(*c.reply);
    } else {
      settingsForCase.configServiceUrl = "http://127.0.0.1:1/config?v={version}";
    }
    settings_install(settingsForCase);
    // Queued only where a box is expected; an answer nobody took would be given to the box of a
    // later row.
    if (!c.box.empty()) fe_.push_answer(c.answer);
    // The front end keeps its records across the rows, so the checks compare with the counts from
    // before the call.
    size_t boxesBefore = fe_.message_boxes().size();
    int opensBefore = fe_.count("open_url");

    RemoteConfigResult r = fetch_remote_config(c.askUser);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == RemoteConfigOutcome::kUpdateOffered ||
        c.outcome == RemoteConfigOutcome::kUpdateForced) {
      // The address is returned even when the caller asked for no box, so that it can offer the
      // page itself.
      EXPECT_EQ(r.updatePageUrl, update);
    }
    std::vector<MessageBoxCall> boxes = fe_.message_boxes();
    if (c.box.empty()) {
      EXPECT_EQ(boxes.size(), boxesBefore);
    } else {
      ASSERT_EQ(boxes.size(), boxesBefore + 1);
      EXPECT_EQ(boxes.back().text, c.box);
      EXPECT_EQ(boxes.back().caption, "提示");
      EXPECT_EQ(boxes.back().buttons, c.buttons);
      EXPECT_EQ(boxes.back().icon, c.icon);
      EXPECT_EQ(boxes.back().owner, Owner::kMainWindow);
      EXPECT_EQ(r.messageUtf8, c.box);
    }
    EXPECT_EQ(fe_.count("open_url"), opensBefore + (c.opened ? 1 : 0));
  }
  ASSERT_GE(server_.request_count(), 1);
  // The first request shows the filled template: v is the program version, and a&b has become
  // a%26b.
  EXPECT_EQ(server_.requests()[0].target, "/config?v=3.5&u=a%26b&k=zuzi-demo-key");
}

TEST_F(RemoteConfigTest, TheVersionIsSentWithAPointUnderACommaDecimalLocale) {
  // In such a locale the C library's number formatting would write 3,5. A machine without the
  // locale skips the test.
  test::ScopedLocale german(test::kCommaDecimalLocale);
  if (!german.ok()) GTEST_SKIP() << test::kCommaDecimalLocale << " is not installed";
  server_.push_reply(Reply::whole(http_response("0^^")));
  EXPECT_EQ(fetch_remote_config(false).outcome, RemoteConfigOutcome::kNothing);
  ASSERT_EQ(server_.request_count(), 1);
  EXPECT_EQ(server_.requests()[0].target, "/config?v=3.5&u=a%26b&k=zuzi-demo-key");
  EXPECT_EQ(program_version_text(), "3.5");
}

TEST_F(RemoteConfigTest, UnreachableServiceLogsTheAddressAndTheSettingsFile) {
  const char* oldConfigHome = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may stop being valid once setenv changes the variable
  // below.
  const std::string savedConfigHome = oldConfigHome ? oldConfigHome : "";
  setenv("XDG_CONFIG_HOME", "/nonexistent/config-home", 1);
  Settings s = settings();
  s.configServiceUrl = "http://127.0.0.1:1/config?v={version}&u={account1}&k={account2}";
  // The logged address has the version filled in but still shows {account1} and {account2}, so the
  // account values do not get into the log.
  const std::string address =
      "无法连接配置服务 http://127.0.0.1:1/config?v=3.5&u={account1}&k={account2}";
  const struct {
    std::string source;
    std::string line;
  } cases[] = {
      {"/somewhere/zuzi.json", address + "，设置文件：/somewhere/zuzi.json"},
      {"",
       address +
           "，设置文件：无，使用内置默认设置（可写入 /nonexistent/config-home/zuzi/zuzi.json）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The second argument names the file the settings came from. With an empty one the log line
    // says that built-in defaults are in use and where a file could be put, a path built from
    // XDG_CONFIG_HOME.
    settings_install(s, c.source);
    EXPECT_EQ(settings_source(), c.source);
    const size_t before = fe_.log_lines().size();
    EXPECT_EQ(fetch_remote_config(false).outcome, RemoteConfigOutcome::kUnreachable);
    const std::vector<std::string> lines = fe_.log_lines();
    // One failed fetch writes exactly one line.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), c.line);
  }
  // A variable that was not set before must be removed, not set to an empty string.
  if (oldConfigHome) {
    setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

// The second answer says all, yet the list keeps 11 and 22 and even its address, so callers may
// hold on to the pointer. The list outlives a test; this works because the other replies in these
// tests carry no ids.
TEST_F(RemoteConfigTest, PropertyIdsArePublishedOnce) {
  server_.push_reply(Reply::whole(http_response("0^11,,22^x^y")));
  server_.push_reply(Reply::whole(http_response("0^all^")));
  EXPECT_EQ(fetch_remote_config().outcome, RemoteConfigOutcome::kNothing);
  const PtrList* first = custom_property_pids();
  EXPECT_EQ(strings_of(first), (std::vector<std::string>{"11", "22"}));
  EXPECT_EQ(fetch_remote_config().outcome, RemoteConfigOutcome::kNothing);
  EXPECT_EQ(custom_property_pids(), first);
  EXPECT_EQ(strings_of(custom_property_pids()), (std::vector<std::string>{"11", "22"}));
  EXPECT_TRUE(fe_.message_boxes().empty());
}

}  // namespace
}  // namespace zuzi
