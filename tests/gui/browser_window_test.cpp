// The browser window with the real WebEngine against the sample marketplace: titles,
// page reads, the redirect endpoint, new windows, failed pages, closing; and a whole
// browser-driven crawl of a category behind the login, logged in by script, then again
// in a second run of the program on the same state folder without logging in.
// ZUZI_NEEDS_DISPLAY ZUZI_NEEDS_SERVICE
#include "gui/browser_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QWebEnginePage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/settings.h"
#include "intake/browser_crawl.h"
#include "intake/category_crawl.h"
#include "support/qt/test_app.h"
#include "support/qt/test_desktop.h"
#include "support/run_program.h"
#include "support/service_process.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/text.h"
#include "util/tls.h"

namespace zuzi::test {
namespace {

const bool kApp = use_qt_test_app();

class BrowserWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new ServiceProcess(sample_service_root());
    ASSERT_TRUE(service_->ok()) << service_->error();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(service_->ok());
    Settings s = default_settings();
    s.securityCheckSite = service_->origin() + "/site/sec/";
    settings_install(s);
    // One window for the whole suite, as the program keeps one for its whole run.
    static test::TestDesktop desktop;
    static BrowserWindow* window = new BrowserWindow(nullptr, desktop);
    window_ = window;
    desktop.onShell = [this](const std::string& what, const std::string& url) {
      if (what == "open_url") opened_.push_back(url);
      return true;
    };
    desktop_ = &desktop;
    window_->set_event_handler([this](HtmlEvent event, const std::string* address) {
      if (event == HtmlEvent::kDocumentComplete) completed_.push_back(*address);
    });
  }
  void TearDown() override {
    window_->set_event_handler(nullptr);
    desktop_->onShell = nullptr;
    settings_install(default_settings());
  }

  // Navigates and waits for the document-complete event of the address it lands on.
  bool load(const std::string& address, bool throughRedirect, const std::string& landing) {
    completed_.clear();
    window_->html_navigate(address, throughRedirect);
    return wait_for([&] {
      for (const auto& url : completed_)
        if (url == landing) return true;
      return false;
    });
  }

  std::string title() const { return window_->windowTitle().toStdString(); }

  static ServiceProcess* service_;
  BrowserWindow* window_ = nullptr;
  test::TestDesktop* desktop_ = nullptr;
  std::vector<std::string> completed_;
  std::vector<std::string> opened_;
};

ServiceProcess* BrowserWindowTest::service_ = nullptr;

TEST_F(BrowserWindowTest, BlankPageHasItsAddress) {
  ASSERT_TRUE(load("about:blank", false, "about:blank"));
  std::string address;
  EXPECT_EQ(window_->html_get_url(&address), 0);
  EXPECT_EQ(address, "about:blank");
  EXPECT_FALSE(window_->window_visible());
}

TEST_F(BrowserWindowTest, ElementsAreFoundByExactIdInDocumentOrder) {
  completed_.clear();
  window_->page()->setHtml(
      QString::fromUtf8("<html><body><div id='x'>first <b>宝贝</b></div><p id='x'>second</p>"
                        "<span id='X'>upper</span><i id='empty'></i></body></html>"));
  ASSERT_TRUE(wait_for([&] { return !completed_.empty(); }));
  struct Case {
    std::string id;
    int rc;
    std::string contents;  // GBK
  };
  const Case cases[] = {
      {"x", 0, utf8_to_gbk("first <b>宝贝</b>")},
      {"X", 0, "upper"},
      {"empty", 0, ""},
      {"y", -1, "unchanged"},
      {"", -1, "unchanged"},
      {"x' || 'y", -1, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string contents = "unchanged";
    EXPECT_EQ(window_->html_get_element_contents(c.id, &contents), c.rc);
    EXPECT_EQ(contents, c.contents);
  }
  std::string body;
  ASSERT_EQ(window_->html_get_body_contents(&body), 0);
  EXPECT_EQ(body.find(utf8_to_gbk("<div id=\"x\">first <b>宝贝</b></div><p id=\"x\">second</p>")),
            0u);
}

TEST_F(BrowserWindowTest, TitleFollowsTheSecurityCheckSite) {
  const std::string login = service_->url("/site/login.htm");
  ASSERT_TRUE(load(login, false, login));
  EXPECT_EQ(title(), kBrowserLoginHint);
  const std::string check = service_->url("/site/sec/check.htm?back=%2Fsite%2F");
  ASSERT_TRUE(load(check, false, check));
  EXPECT_EQ(title(), "提示：请根据网页提示操作...");
  ASSERT_TRUE(load(login, false, login));
  EXPECT_EQ(title(), kBrowserLoginHint);
}

TEST_F(BrowserWindowTest, NavigationGoesThroughTheRedirectEndpointWhenSet) {
  const std::string category =
      service_->url("/site/shop/demo-shop.taobao.com/category.htm?cid=101&rnd=3&list&pageNo=2&");
  // No endpoint: straight to the address.
  ASSERT_TRUE(load(category, true, category));
  Settings s = settings();
  s.redirectEndpoint = service_->origin() + "/site/go?url=";
  settings_install(s);
  const std::string home = service_->url("/site/index.html");
  ASSERT_TRUE(load(home, false, home));
  ASSERT_TRUE(load(category, true, category));
  std::string contents;
  ASSERT_EQ(window_->html_get_element_contents("J_ShopSearchResult", &contents), 0);
  EXPECT_NE(contents.find("id=610000000005"), std::string::npos);
  EXPECT_TRUE(service_->wait_for_standard_error("/site/go?url=http%3A%2F%2F127.0.0.1%3A"));
}

TEST_F(BrowserWindowTest, NewWindowsOpenInTheSystemBrowserForWebAddressesOnly) {
  std::vector<std::string> requested;
  QObject::connect(window_, &BrowserWindow::new_window_requested, window_,
                   [&](const QString& url) { requested.push_back(url.toStdString()); });
  const std::string page = service_->url("/site/newwin.htm?open=1");
  ASSERT_TRUE(load(page, false, page));
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{service_->url("/site/maker/help.html")});
  // Links with a target: the mail address is not handed on, the page is.
  window_->page()->runJavaScript(
      "document.getElementById('J_MailWindow').click();"
      "document.getElementById('J_NewWindow').click();");
  ASSERT_TRUE(wait_for([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1], service_->url("/site/maker/index.html"));
  EXPECT_EQ(requested.front(), service_->url("/site/maker/help.html"));
  // The view itself stayed on the page.
  std::string address;
  ASSERT_EQ(window_->html_get_url(&address), 0);
  EXPECT_EQ(address, page);
}

TEST_F(BrowserWindowTest, FailedPageShowsTheHiddenWindowAndClosingHidesIt) {
  ASSERT_FALSE(window_->window_visible());
  int shown = 0;
  OnShown closer(window_, [&] {
    ++shown;
    window_->close();
  });
  bool failed = false;
  QObject::connect(window_, &BrowserWindow::document_handled, window_,
                   [&](const QString&, bool ok) { failed = failed || !ok; });
  window_->html_navigate(service_->url("/site/busy.htm"), false);
  ASSERT_TRUE(wait_for([&] { return shown == 1 && !window_->window_visible(); }));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(window_->is_open());
  // The hidden window keeps its page; opening it again shows the same page.
  std::string before;
  ASSERT_EQ(window_->html_get_url(&before), 0);
  window_->open(nullptr);
  EXPECT_EQ(shown, 2);
  std::string after;
  ASSERT_EQ(window_->html_get_url(&after), 0);
  EXPECT_EQ(after, before);
}

TEST_F(BrowserWindowTest, MessageToHideEndsTheModalLoop) {
  OnShown hider(window_, [&] { window_->request_hide(); });
  window_->open(nullptr);
  EXPECT_FALSE(window_->window_visible());
  EXPECT_FALSE(window_->is_open());
}

TEST(PrepareWebEngine, SandboxOffOnlyAsRootAndFlagsOnce) {
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string saved = flags != nullptr ? flags : "";
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=zh-CN", 1);
  prepare_web_engine();
  prepare_web_engine();
  EXPECT_EQ(std::string(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")),
            "--lang=zh-CN --disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-backgrounding-occluded-windows");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", saved.c_str(), 1);
  // The test environment prepared WebEngine before the application started; as an
  // ordinary user the sandbox is left as the environment says.
  if (geteuid() == 0) {
    EXPECT_STREQ(std::getenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
  }
}

// --- A whole crawl behind the login -------------------------------------------------

// Prints the crawl view's calls on standard output, one a line, for the parent test.
class PrintingView : public CrawlView {
 public:
  void clear_messages() override { std::printf("view:clear\n"); }
  void append_message(std::string_view text) override {
    std::string line(text);
    for (size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n"))
      line.replace(at, 2, " / ");
    std::printf("view:msg:%s\n", line.c_str());
  }
  void show_item_addresses(const std::vector<std::string>& addresses) override {
    for (const std::string& a : addresses) std::printf("listed:%s\n", a.c_str());
  }
  void set_count_text(std::string_view text) override {
    std::printf("view:count:%s\n", std::string(text).c_str());
  }
  void set_add_enabled(bool enabled) override { std::printf("view:add:%d\n", enabled ? 1 : 0); }
};

// Settings of the program pointed at a service on another port, with the sample's
// redirect endpoint.
Settings settings_for(const std::string& origin) {
  Settings s = default_settings();
  const std::string builtIn = "http://127.0.0.1:18765";
  for (std::string* value :
       {&s.crawlerConfigUrl, &s.securityCheckSite, &s.configServiceUrl, &s.itemServiceUrl})
    if (value->rfind(builtIn, 0) == 0) *value = origin + value->substr(builtIn.size());
  s.redirectEndpoint = origin + "/site/go?url=";
  return s;
}

const char kLoginCategory[] = "/site/shop/demo-shop.taobao.com/category.htm?cid=104";

// One run of the program's crawl, in a child process of this test (ZUZI_TEST_ROUND set):
// "login" logs in when the window shows the login page and passes the security check;
// "again" expects no window at all. Prints the crawl view and "shown:N" "titles:..." .
TEST(BrowserCrawlRound, Child) {
  const char* round = std::getenv("ZUZI_TEST_ROUND");
  if (round == nullptr) GTEST_SKIP() << "run by BrowserCrawlRound.LoginSurvivesARestart";
  const std::string mode = round;
  const std::string origin = std::getenv("ZUZI_TEST_ORIGIN");
  settings_install(settings_for(origin));
  socket_pool_init();
  std::string error;
  ASSERT_TRUE(tls_init(&error)) << error;
  ssl_socket_pool_init();
  ASSERT_TRUE(crawler_config_load(&error)) << error;

  auto* window = new BrowserWindow(nullptr, system_desktop());
  PrintingView view;
  PtrListOwner ids(ptr_list_new(256, 64));
  CrawlState state;
  bool ended = false;
  BrowserCrawl crawl(window, &view, ids.list, &state, [&] { ended = true; });
  crawl.set_config(crawler_config());
  window->set_event_handler(
      [&](HtmlEvent event, const std::string* address) { crawl.step(event, address); });

  // The user's part: log in on the login page the window shows, pass the security check.
  int shown = 0;
  std::vector<std::string> titles;
  OnShown user(window, [&] {
    ++shown;
    titles.push_back(window->windowTitle().toStdString());
    if (mode != "login") {
      window->close();
      return;
    }
    window->page()->runJavaScript(
        QStringLiteral("document.querySelector('input[name=nick]').value = 'buyer';"
                       "document.querySelector('input[name=password]').value = 'secret';"
                       "document.getElementById('J_LoginForm').submit();"));
  });
  QObject::connect(window, &BrowserWindow::document_handled, window, [&](const QString& url) {
    if (!window->window_visible()) return;
    titles.push_back(window->windowTitle().toStdString());
    if (url.contains(QStringLiteral("/site/sec/check.htm")))
      window->page()->runJavaScript(QStringLiteral("document.getElementById('J_Pass').click();"));
  });

  state.bodyMode = false;
  crawl.start(origin + kLoginCategory);
  ASSERT_TRUE(wait_for([&] { return ended || !state.crawlActive; }, std::chrono::seconds(120)));
  EXPECT_TRUE(ended);
  std::string blank;
  ASSERT_TRUE(
      wait_for([&] { return window->html_get_url(&blank) == 0 && blank == "about:blank"; }));
  std::printf("shown:%d\n", shown);
  for (const std::string& title : titles) std::printf("title:%s\n", title.c_str());
  std::fflush(stdout);
  // The program ends the way the desktop program does, without destructors.
  end_program(::testing::Test::HasFailure() ? 1 : 0);
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return found;
}

TEST(BrowserCrawlRound, LoginSurvivesARestart) {
  if (std::getenv("ZUZI_TEST_ROUND") != nullptr) GTEST_SKIP();
  ServiceProcess service(sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();

  // What the direct crawl collects from the category with the session cookie.
  settings_install(settings_for(service.origin()));
  socket_pool_init();
  std::string error;
  ASSERT_TRUE(tls_init(&error)) << error;
  ssl_socket_pool_init();
  ASSERT_TRUE(crawler_config_load(&error)) << error;
  CrawlerConfig withCookie = *crawler_config();
  withCookie.fields[0] += "; zuzi_session=demo-session";
  PtrListOwner directIds(ptr_list_new(256, 64));
  CrawlState directState;
  class Quiet : public CrawlView {
    void clear_messages() override {}
    void append_message(std::string_view) override {}
    void show_item_addresses(const std::vector<std::string>& a) override { addresses = a; }
    void set_count_text(std::string_view) override {}
    void set_add_enabled(bool) override {}

   public:
    std::vector<std::string> addresses;
  } direct;
  ASSERT_EQ(crawl_category_direct(service.url(kLoginCategory), withCookie, directIds.list,
                                  &directState, &direct),
            CrawlEnd::kListed);
  ASSERT_EQ(direct.addresses.size(), 3u);
  settings_install(default_settings());

  const std::string state = qt_test_root() + "/round-state";
  std::filesystem::create_directories(state);
  ProgramOptions options;
  // The children's own temporary folders go below this test's, which is removed at the end.
  options.env = {{"ZUZI_TEST_SHARED_STATE", state},
                 {"ZUZI_TEST_ORIGIN", service.origin()},
                 {"TMPDIR", qt_test_root()}};
  options.safetyTimeout = std::chrono::seconds(200);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");

  options.env["ZUZI_TEST_ROUND"] = "login";
  const ProgramResult first =
      run_program(self, {"--gtest_filter=BrowserCrawlRound.Child"}, options);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(lines_starting(first.out, "listed:"), direct.addresses);
  EXPECT_EQ(lines_starting(first.out, "shown:"), std::vector<std::string>{"1"});
  const auto titles = lines_starting(first.out, "title:");
  ASSERT_GE(titles.size(), 2u);
  EXPECT_EQ(titles.front(), kBrowserLoginHint);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "提示：请根据网页提示操作..."), titles.end());
  EXPECT_TRUE(std::filesystem::exists(state + "/browser/cookies.txt"));

  // The program again on the same state folder: the login is remembered.
  options.env["ZUZI_TEST_ROUND"] = "again";
  const ProgramResult second =
      run_program(self, {"--gtest_filter=BrowserCrawlRound.Child"}, options);
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(lines_starting(second.out, "listed:"), direct.addresses);
  EXPECT_EQ(lines_starting(second.out, "shown:"), std::vector<std::string>{"0"});
  EXPECT_EQ(lines_starting(second.out, "view:msg:"),
            (std::vector<std::string>{"批量获取宝贝地址...", "共 1 页。 / 正在读取第 1 页..."}));
}

}  // namespace
}  // namespace zuzi::test
