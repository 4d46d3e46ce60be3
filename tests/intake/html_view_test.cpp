/*
 * Checks the decisions made around the embedded browser: which address to load, which ones may go
 * to the system browser and what the window title says. All three are plain functions of their
 * arguments, so no window is opened.
 */
#include "intake/html_view.h"

#include <gtest/gtest.h>

#include <string>

namespace zuzi {
namespace {

// The endpoint is used only when it is set and the caller asks for it. The whole address is then
// escaped as one form value, so its own & and = cannot split the query, and a space becomes +.
TEST(HtmlView, NavigationAddressGoesThroughTheEndpointWhenOneIsSet) {
  struct Case {
    std::string address;
    bool throughRedirect;
    std::string endpoint;
    std::string loaded;
  };
  const Case cases[] = {
      {"http://h/c.htm?cid=1&rnd=3&list&pageNo=2&", true, "http://r/go?url=",
       "http://r/go?url=http%3A%2F%2Fh%2Fc.htm%3Fcid%3D1%26rnd%3D3%26list%26pageNo%3D2%26"},
      {"http://h/a b", true, "http://r/go?url=", "http://r/go?url=http%3A%2F%2Fh%2Fa+b"},
      {"http://h/c.htm?cid=1", false, "http://r/go?url=", "http://h/c.htm?cid=1"},
      {"http://h/c.htm?cid=1", true, "", "http://h/c.htm?cid=1"},
      {"about:blank", false, "http://r/go?url=", "about:blank"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(navigation_address(c.address, c.throughRedirect, c.endpoint), c.loaded) << c.address;
}

// The scheme is compared without regard to case and must start at the first character, so a
// leading blank is refused.
TEST(HtmlView, OnlyWebAddressesGoToTheSystemBrowser) {
  for (const char* address : {"http://h/", "https://h/x", "HTTP://H/", "HtTpS://h"})
    EXPECT_TRUE(is_web_address(address)) << address;
  for (const char* address :
       {"file:///etc/passwd", "mailto:a@b", "javascript:alert(1)", "ftp://h/", "about:blank",
        "smb://h/share", "", "http:/h", " http://h/", "data:text/html,x"})
    EXPECT_FALSE(is_web_address(address)) << address;
}

TEST(HtmlView, TitleNamesTheSecurityCheckOnItsSite) {
  const std::string site = "http://h/site/sec/";
  EXPECT_STREQ(browser_window_title("http://h/site/sec/check.htm?back=x", site),
               "提示：请根据网页提示操作...");
  EXPECT_STREQ(browser_window_title("http://h/site/login.htm", site), kBrowserLoginHint);
  // An empty site address matches nothing, though every address begins with an empty string.
  EXPECT_STREQ(browser_window_title("http://h/site/sec/check.htm", ""), kBrowserLoginHint);
  EXPECT_EQ(std::string(kBrowserLoginHint),
            "提示：使用您的任意一个淘宝帐号登录，登录完成后请你关闭当前窗口。 "
            "(如果长时间不显示登录界面，请尝试: 右键 -> 属性 -> 确定)");
}

}  // namespace
}  // namespace zuzi
