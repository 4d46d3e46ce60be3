/*
 * Turns a category address into the form the crawl pages through, tests and cuts addresses, and
 * builds item addresses. category_page_address expects the output of normalise_category_address,
 * so that the page number it appends is the only pageNo parameter. Hosts and labels are read from
 * settings() at each call.
 */
#include "intake/crawl_state.h"

#include "core/settings.h"

namespace zuzi {

CrawlState& crawl_state() {
  static CrawlState state;
  return state;
}

std::string normalise_category_address(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  constexpr std::string_view kPageNo = "pageNo=";
  size_t start = 0;
  while (true) {
    size_t found = address.find(kPageNo, start);
    if (found == std::string_view::npos) break;
    out.append(address, start, found - start);
    out += "rnd=";
    start = found + kPageNo.size();
  }
  out.append(address, start, std::string_view::npos);
  // "list.htm?pageNo=3#top" ends as "list.htm?rnd=3&top". Left as "#", it would put the page
  // parameter appended later into the fragment, which is not sent to the server.
  if (size_t hash = out.rfind('#'); hash != std::string::npos) out[hash] = '&';
  return out;
}

std::string category_page_address(std::string_view normalised, int pageNo) {
  std::string out(normalised);
  out += "&pageNo=";
  out += std::to_string(pageNo);
  out += '&';
  return out;
}

bool is_tmall_address(std::string_view address) {
  const Settings& s = settings();
  if (!s.tmallLabel.empty() && address.find("." + s.tmallLabel + ".") != std::string_view::npos) {
    return true;
  }
  // With an empty host the search would be for "/" alone, which nearly every address contains.
  return !s.thirdHost.empty() && address.find(s.thirdHost + "/") != std::string_view::npos;
}

bool site_root(std::string_view address, std::string* root) {
  size_t scheme = address.find("//");
  if (scheme == std::string_view::npos) return false;
  size_t slash = address.find('/', scheme + 2);
  if (slash == std::string_view::npos) return false;
  root->assign(address.substr(0, slash));
  return true;
}

std::string category_item_address(std::string_view id, bool isTmall) {
  const Settings& s = settings();
  std::string out = "http://";
  out += isTmall ? s.tmallItemHost : s.taobaoItemHost;
  out += "/item.htm?id=";
  out += id;
  return out;
}

}  // namespace zuzi
