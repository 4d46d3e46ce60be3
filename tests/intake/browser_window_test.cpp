// The browser window with the real WebEngine against the sample marketplace: titles,
// page reads, the redirect endpoint, new windows, failed pages, closing.
// ZUZI_NEEDS_GUI ZUZI_NEEDS_DISPLAY ZUZI_NEEDS_SERVICE
#include "intake/browser_window.h"

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "support/qt/test_app.h"
#include "support/service_process.h"
#include "util/text.h"

namespace zuzi::test {
namespace {

// Set as a namespace-scope object, so the Qt test application is asked for before a test body can
// touch a window or a web page.
const bool kApp = use_qt_test_app();

// One service process serves the whole suite, while the window comes from
// BrowserWindow::instance() and is not deleted here. Whatever a test leaves in that window, such
// as the page it loaded, can still be there for the next one, so tests set up the state they
// depend on.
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
    // The assertion in SetUpTestSuite only leaves that function. Checking again here fails the
    // test before its body runs against a service that did not start.
    ASSERT_TRUE(service_->ok());
    Settings s = default_settings();
    // The origin belongs to the process just started, so the security-check prefix has to be built
    // at run time. TitleFollowsTheSecurityCheckSite relies on /site/sec/ lying under it.
    s.securityCheckSite = service_->origin() + "/site/sec/";
    settings_install(s);
    window_ = BrowserWindow::instance(nullptr);
    // Both callbacks capture this fixture object, which lives for one test only; TearDown has to
    // take them out again.
    window_->set_system_browser([this](const std::string& url) { opened_.push_back(url); });
    window_->set_event_handler([this](HtmlEvent event, const std::string* address) {
      if (event == HtmlEvent::kDocumentComplete) completed_.push_back(*address);
    });
  }
  void TearDown() override {
    // The window outlives the fixture. A late page event or new-window request would otherwise
    // call into a destroyed object and its vectors.
    window_->set_event_handler(nullptr);
    window_->set_system_browser(nullptr);
    settings_install(default_settings());
  }

  // Navigates and waits for the document-complete event of the address it lands on.
  bool load(const std::string& address, bool throughRedirect, const std::string& landing) {
    // Dropping earlier events matters when the same address is loaded twice, as the login page is
    // below: an old completion would end the wait before the new load had happened.
    completed_.clear();
    window_->html_navigate(address, throughRedirect);
    return wait_for([&] {
      // The whole list is searched, not just its last entry, since other documents may complete
      // before or after the landing page.
      for (const auto& url : completed_)
        if (url == landing) return true;
      return false;
    });
  }

  std::string title() const { return window_->windowTitle().toStdString(); }

  static ServiceProcess* service_;
  BrowserWindow* window_ = nullptr;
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
  // setHtml() works asynchronously and no particular address is expected here, so the first
  // completion after this clear marks the page as ready.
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
  // The id "x" occurs twice and the div wins because it comes first; "X" is a different id. An
  // element without contents gives 0 and an empty string, while a missing id gives -1 and leaves
  // the output alone. The id with quotes would be an expression if pasted into a script, so it
  // must be compared as plain text.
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
  // The page was written with single quotes, but the body is read back from the parsed document,
  // which writes attributes with double quotes. Position 0 means nothing precedes the first
  // element.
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
  // Going back to the login page shows that the title is chosen anew for each page and the check
  // hint does not stick.
  ASSERT_TRUE(load(login, false, login));
  EXPECT_EQ(title(), kBrowserLoginHint);
}

TEST_F(BrowserWindowTest, NavigationGoesThroughTheRedirectEndpointWhenSet) {
  const std::string category =
      service_->url("/site/shop/demo-shop.taobao.com/category.htm?cid=101&rnd=3&list&pageNo=2&");
  // No endpoint: straight to the address.
  ASSERT_TRUE(load(category, true, category));
  // Changes a copy of the current settings, so the security-check site from SetUp stays. The
  // window is not created again; the next navigation must pick up the endpoint.
  Settings s = settings();
  s.redirectEndpoint = service_->origin() + "/site/go?url=";
  settings_install(s);
  const std::string home = service_->url("/site/index.html");
  // Leaves the category page first, so that the contents read below come from the second load and
  // not from the direct one above.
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
  // With open=1 the page asks for a window by itself, without a click. The request may come after
  // the document is complete, hence a second wait.
  ASSERT_TRUE(wait_for([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{service_->url("/site/maker/help.html")});
  // Links with a target: the mail address is not handed on, the page is.
  window_->page()->runJavaScript(
      "document.getElementById('J_MailWindow').click();"
      "document.getElementById('J_NewWindow').click();");
  // The mail link is clicked first, so if its address were handed on it would take the place at
  // opened_[1] and the next check would fail.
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
  // Must be in place before the navigation: a failed page brings up the hidden window, and this
  // callback closes it so that the test can go on.
  OnShown closer(window_, [&] {
    ++shown;
    window_->close();
  });
  bool failed = false;
  QObject::connect(window_, &BrowserWindow::document_handled, window_,
                   [&](const QString&, bool ok) { failed = failed || !ok; });
  window_->html_navigate(service_->url("/site/busy.htm"), false);
  // Waits for both halves, shown once and hidden again, because the count goes up before close()
  // is called.
  ASSERT_TRUE(wait_for([&] { return shown == 1 && !window_->window_visible(); }));
  EXPECT_TRUE(failed);
  EXPECT_FALSE(window_->is_open());
  // The hidden window keeps its page; opening it again shows the same page.
  std::string before;
  ASSERT_EQ(window_->html_get_url(&before), 0);
  // The closer is still active, so it closes the window a second time and open() can return; that
  // is why shown is 2 right after the call.
  window_->open(nullptr);
  EXPECT_EQ(shown, 2);
  std::string after;
  ASSERT_EQ(window_->html_get_url(&after), 0);
  EXPECT_EQ(after, before);
}

TEST_F(BrowserWindowTest, MessageToHideEndsTheModalLoop) {
  // Set up before open(), which does not return until the window is hidden. The request therefore
  // has to come from inside the modal loop.
  OnShown hider(window_, [&] { window_->request_hide(); });
  window_->open(nullptr);
  EXPECT_FALSE(window_->window_visible());
  EXPECT_FALSE(window_->is_open());
}

}  // namespace
}  // namespace zuzi::test
