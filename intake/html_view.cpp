/*
 * Chooses the browser window's title, builds the address the view loads and tests which addresses
 * count as web ones; all of it works on the arguments alone.
 */
#include "intake/html_view.h"

#include <cstdlib>

#include "util/text.h"
#include "util/url.h"

namespace zuzi {

const char* const kBrowserLoginHint =
    "提示：使用您的任意一个淘宝帐号登录，登录完成后请你关闭当前窗口。 "
    "(如果长时间不显示登录界面，请尝试: 右键 -> 属性 -> 确定)";
const char* const kBrowserSecurityCheckHint = "提示：请根据网页提示操作...";

const char* browser_window_title(const std::string& address, const std::string& securityCheckSite) {
  if (!securityCheckSite.empty() && address.find(securityCheckSite) != std::string::npos)
    return kBrowserSecurityCheckHint;
  return kBrowserLoginHint;
}

std::string navigation_address(const std::string& address, bool throughRedirect,
                               const std::string& redirectEndpoint) {
  if (!throughRedirect || redirectEndpoint.empty()) return address;
  size_t length = 0;
  char* encoded = url_encode(address.c_str(), address.size(), &length);
  // When encoding fails, the plain address is loaded directly, without the redirect.
  if (encoded == nullptr) return address;
  // The encoded text is copied by its returned length, then its buffer, which the caller owns, is
  // freed.
  std::string result = redirectEndpoint + std::string(encoded, length);
  std::free(encoded);
  return result;
}

bool is_web_address(const std::string& address) {
  return str_starts_with_ci(address.c_str(), "http://") ||
         str_starts_with_ci(address.c_str(), "https://");
}

}  // namespace zuzi
