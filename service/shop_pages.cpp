/*
 * Answers requests for the sample marketplace's shop, login and check pages with HTML built on
 * each request. load fills shops_ from shops.json and has to run before answer, which only reads
 * it. A category page takes its item ids from shops_ and reads each item's title, price and
 * picture from the items folder. A category of the form "login" sends visitors without the session
 * cookie through login, check and pass pages, which hand the address to return to along in the
 * "back" parameter. Both kinds of shop share the page code, and Markup holds what differs between
 * them.
 */
#include "service/shop_pages.h"

#include <cjson/cJSON.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "service/service_folder.h"
#include "service/texts.h"

namespace zuzi::service {
namespace {

// The login answer sets this pair and has_session looks for exactly the same one, so both sides
// must keep using these constants.
constexpr const char* kSessionCookie = "zuzi_session";
constexpr const char* kSessionValue = "demo-session";

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// A missing member, a member of another type and a null object all give "", so callers treat an
// empty string as absent.
std::string string_member(const cJSON* object, const char* name) {
  const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(member) ? member->valuestring : "";
}

// Every character but the unreserved ones, '/' included, as marketplaces encode the
// address a login returns to: the login page's own address must not look like a
// category page.
std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned here: a negative char would make c >> 4 a negative index into hex.
  // '/' is 0x2F and becomes "%2F"; a multi-byte character is encoded byte by byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// What a listing shows of a catalog item.
struct Listing {
  std::string id;
  std::string title;
  std::string price;
  std::string picture;
};

// Never fails: an item whose file is missing or is not JSON is still listed, with a title made
// from its id, the price 0.00 and no picture. The file is read anew at each call, so an edited
// item shows on the next request.
Listing listing_of(const std::filesystem::path& root, const std::string& id) {
  Listing listing{id, "宝贝 " + id, "0.00", ""};
  std::string text;
  if (read_whole_file(root / "items" / (id + ".json"), text) != ReadStatus::Ok) return listing;
  JsonPtr json(cJSON_Parse(text.c_str()));
  if (!json) return listing;
  if (auto title = string_member(json.get(), "title"); !title.empty()) listing.title = title;
  if (auto price = string_member(json.get(), "price"); !price.empty()) listing.price = price;
  // cJSON lookups on a null object return null, so a missing "item_imgs" ends at the array test
  // without a check of its own.
  const cJSON* images = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(json.get(), "item_imgs"), "item_img");
  if (cJSON_IsArray(images) && cJSON_GetArraySize(images) > 0)
    listing.picture = string_member(cJSON_GetArrayItem(images, 0), "url");
  return listing;
}

bool has_session(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string wanted = std::string(kSessionCookie) + "=" + kSessionValue;
  size_t start = 0;
  while (start < cookies.size()) {
    size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    // The view points into cookies, which must therefore outlive it. The whole trimmed pair is
    // compared, so neither a longer cookie name nor a longer value matches.
    std::string_view pair(cookies.data() + start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    if (pair == wanted) return true;
    start = end + 1;
  }
  return false;
}

// The last pageNo of the query counts (a crawl appends its own after the original).
int page_number(const httplib::Request& req) {
  const size_t count = req.get_param_value_count("pageNo");
  if (count == 0) return 1;
  // std::atoi gives 0 for text that is not a number, so such a value leads to page 1 just as 0 and
  // negative numbers do. The upper end is not known here; list_block limits it.
  const int page = std::atoi(req.get_param_value("pageNo", count - 1).c_str());
  return page < 1 ? 1 : page;
}

// Back addresses stay on this site, under the redirect endpoint's rule; anything else
// goes back to the site's first page.
std::string safe_back(const std::string& back) { return stays_below_site(back) ? back : "/site/"; }

// The location goes into the header as given, so callers encode or check the parts that come from
// the request.
SiteAnswer redirect(const std::string& location) {
  SiteAnswer answer;
  answer.status = 302;
  answer.headers.emplace_back("Location", location);
  answer.body = "302 Found\n";
  return answer;
}

std::string page_head(const std::string& title) {
  return "<!DOCTYPE html>\n<html>\n<head>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\n<title>" +
         html_escape(title) + "</title>\n</head>\n<body>\n";
}

// Markup of the two marketplaces: Taobao shops serve bare attribute values where they
// can, Tmall shops quote them; a browser serialises both with double quotes.
struct Markup {
  // The id of the element that holds the list on a category page; markup_for sets it together with
  // tmall.
  std::string listElementId;
  std::string pageCount(int page, int count) const {
    const std::string text = std::to_string(page) + "/" + std::to_string(count);
    return tmall ? "<b class=\"ui-page-s-len\">" + text + "</b>"
                 : "<span class=page-info>" + text + "</span>";
  }
  // Opens an element that list_block closes itself, in the listing and in the empty case alike.
  std::string regionStart() const {
    return tmall ? "<div class=\"item-area\">" : "<div class=\"shop-items\">";
  }
  // Also opens an element: the bottom pager, which list_block closes after the page count and the
  // link to the next page.
  std::string regionEnd() const {
    return tmall ? "<div class=\"pagination\">" : "<div class=shop-pager-bottom>";
  }
  // Brings its own quotes where it has any, so callers write href= directly before it. The
  // unquoted form ends at the next space or '>', so one of these must follow.
  std::string itemHref(const std::string& id) const {
    return tmall ? "\"//detail.tmall.com/item.htm?spm=zuzi.3.1&amp;id=" + id + "&amp;rn=7\""
                 : "//item.taobao.com/item.htm?id=" + id + "&amp;spm=zuzi.1";
  }
  // The other spelling of the same link, used for titles and recommendations: single quotes for
  // one kind of shop, double quotes for the other.
  std::string itemHrefQuoted(const std::string& id) const {
    return tmall ? "'//detail.tmall.com/item.htm?id=" + id + "'"
                 : "\"//item.taobao.com/item.htm?id=" + id + "\"";
  }
  std::string noItems() const { return tmall ? "没有找到符合条件的商品" : "没有找到相应的宝贝"; }
  // The address must arrive with its '&' already written as "&amp;", since nothing is escaped
  // here. One form leaves the value unquoted, so the address must hold no spaces or '>'.
  std::string asyncHolder(const std::string& address) const {
    return tmall ? "<div id=\"J_TShopAsynSearchURL\"><input type=\"hidden\" class=\"J_TAsyncUrl\" "
                   "value=\"" +
                       address + "\"></div>\n"
                 : "<div id=J_ShopAsynSearchURL><input type=hidden class=J_AsyncUrl value=" +
                       address + "></div>\n";
  }
  bool tmall = false;
};

Markup markup_for(const Shop& shop) {
  Markup markup;
  markup.tmall = shop.tmall;
  markup.listElementId = shop.tmall ? "J_TItems" : "J_ShopSearchResult";
  return markup;
}

// The list part of a page: page count, the item region, the pager that ends it.
std::string list_block(const std::filesystem::path& root, const Shop& shop,
                       const ShopCategory& category, int page, const std::string& pageAddress) {
  const Markup markup = markup_for(shop);
  // Keeps the division below from ever dividing by zero.
  const int perPage = std::max(1, category.perPage);
  // Rounds up: 45 items at 20 a page give (45 + 19) / 20 = 3 pages.
  const int count = static_cast<int>((category.items.size() + perPage - 1) / perPage);
  std::string html;
  // Has to return before the page is limited: with a count of 0 the page would become 0 and the
  // first index negative. An empty category shows neither page count nor pager.
  if (count == 0) {
    html +=
        markup.regionStart() + "\n<p class=\"no-result\">" + markup.noItems() + "</p>\n</div>\n";
    return html;
  }
  // A page past the end shows the last one. With 45 items at 20 a page, page 9 becomes 3, first is
  // 40 and the loop lists items 40 to 44.
  page = std::min(page, count);
  html += "<div class=\"filter\">" + markup.pageCount(page, count) + "</div>\n";
  html += markup.regionStart() + "\n";
  const size_t first = static_cast<size_t>((page - 1) * perPage);
  for (size_t i = first; i < category.items.size() && i < first + perPage; ++i) {
    const Listing item = listing_of(root, category.items[i]);
    html += "<dl class=item><dt class=photo><a href=" + markup.itemHref(item.id) +
            " target=_blank><img src=\"" + html_escape(item.picture) + "\" alt=\"\"></a></dt>\n";
    html += "<dd class=\"detail\"><a href=" + markup.itemHrefQuoted(item.id) +
            " class=\"item-name\" target=\"_blank\">" + html_escape(item.title) +
            "</a> <span class='price'>￥" + html_escape(item.price) + "</span></dd></dl>\n";
  }
  html += "</div>\n" + markup.regionEnd() + markup.pageCount(page, count);
  // The last page has no such link, so following the links comes to an end. pageAddress is the
  // page being served, so list.htm leads on to list.htm and category.htm to category.htm.
  if (page < count)
    html += " <a href=\"" + pageAddress + "?cid=" + category.cid +
            "&amp;pageNo=" + std::to_string(page + 1) + "\">下一页</a>";
  html += "</div>\n";
  return html;
}

}  // namespace

bool ShopPages::load(std::string& error) {
  const auto path = root_ / "shops.json";
  std::string text;
  const ReadStatus status = read_whole_file(path, text);
  // The file is optional: without it there are no shops, and that counts as success.
  if (status == ReadStatus::Missing) return true;
  // A failed read and broken JSON both leave json null, which the array test below turns into the
  // one error message.
  JsonPtr json(status == ReadStatus::Ok ? cJSON_Parse(text.c_str()) : nullptr);
  const cJSON* shops = cJSON_GetObjectItemCaseSensitive(json.get(), "shops");
  if (!cJSON_IsArray(shops)) {
    error = path.string() + ": expected {\"shops\": [...]}";
    return false;
  }
  const cJSON* shopJson = nullptr;
  cJSON_ArrayForEach(shopJson, shops) {
    Shop shop;
    shop.host = string_member(shopJson, "host");
    shop.name = string_member(shopJson, "name");
    shop.tmall = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(shopJson, "tmall"));
    // answer takes the host from the path up to the next '/', so a host containing one could never
    // be found.
    if (shop.host.empty() || shop.host.find('/') != std::string::npos) {
      error = path.string() + ": every shop needs a \"host\" without '/'";
      return false;
    }
    const cJSON* categoryJson = nullptr;
    // The loop runs zero times when "categories" is absent, so a shop without categories is
    // accepted.
    cJSON_ArrayForEach(categoryJson, cJSON_GetObjectItemCaseSensitive(shopJson, "categories")) {
      ShopCategory category;
      category.cid = string_member(categoryJson, "cid");
      category.name = string_member(categoryJson, "name");
      category.form = string_member(categoryJson, "form");
      if (category.form.empty()) category.form = "list";
      const cJSON* perPage = cJSON_GetObjectItemCaseSensitive(categoryJson, "perPage");
      // A missing, zero or negative value leaves the default of ShopCategory in place.
      if (cJSON_IsNumber(perPage) && perPage->valueint > 0) category.perPage = perPage->valueint;
      const cJSON* item = nullptr;
      cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(categoryJson, "items")) {
        // Entries that are not strings are skipped without an error, so an id written as a JSON
        // number is not listed.
        if (cJSON_IsString(item)) category.items.emplace_back(item->valuestring);
      }
      if (category.cid.empty() ||
          (category.form != "list" && category.form != "async" && category.form != "login")) {
        error = path.string() + ": category of " + shop.host +
                " needs a \"cid\" and a \"form\" of list, async or login";
        return false;
      }
      shop.categories.push_back(std::move(category));
    }
    shops_.push_back(std::move(shop));
  }
  return true;
}

// Returns nullopt when the path is none of these pages or names an unknown shop. An unknown
// category of a known shop is answered here, with a 404 page.
std::optional<SiteAnswer> ShopPages::answer(const std::string& relative,
                                            const httplib::Request& req,
                                            const std::string& origin) const {
  if (relative == "login.htm" || relative == "login-submit.htm") {
    // Each step of the login takes the address from its own query, so each one checks it again. A
    // missing parameter is empty and becomes "/site/".
    const std::string back = safe_back(req.get_param_value("back"));
    const std::string nick = req.get_param_value("nick");
    // A non-empty nick is what completes the login. Without one the form below is shown again with
    // a message, and the hidden field keeps the address to return to.
    if (relative == "login-submit.htm" && !nick.empty()) {
      SiteAnswer answer = redirect(origin + "/site/sec/check.htm?back=" + percent_encode(back));
      // The cookie is sent along with the redirect to the check page. Path=/ makes the browser
      // return it for the shop pages too.
      answer.headers.emplace_back(
          "Set-Cookie", std::string(kSessionCookie) + "=" + kSessionValue + "; Path=/; HttpOnly");
      return answer;
    }
    std::string html = page_head("登录 - 示例市场");
    html += "<h1>登录示例市场</h1>\n";
    if (relative == "login-submit.htm") html += "<p class=\"error\">请输入账户名。</p>\n";
    html += "<form id=\"J_LoginForm\" method=\"get\" action=\"" + origin +
            "/site/login-submit.htm\">\n<input type=\"hidden\" name=\"back\" value=\"" +
            html_escape(back) +
            "\">\n<p>账户名：<input type=\"text\" name=\"nick\"></p>\n"
            "<p>密码：<input type=\"password\" name=\"password\"></p>\n"
            "<p><button type=\"submit\">登录</button></p>\n</form>\n</body>\n</html>\n";
    return html_page(std::move(html), origin);
  }
  if (relative == "sec/check.htm") {
    const std::string back = safe_back(req.get_param_value("back"));
    std::string html = page_head("安全验证 - 示例市场");
    html +=
        "<h1>安全验证</h1>\n<p>为了您的账户安全，请完成验证后继续访问。</p>\n<p><a id=\"J_Pass\" "
        "href=\"" +
        origin + "/site/sec/pass.htm?back=" + percent_encode(back) +
        "\">完成验证</a></p>\n</body>\n</html>\n";
    return html_page(std::move(html), origin);
  }
  if (relative == "sec/pass.htm") return redirect(origin + safe_back(req.get_param_value("back")));

  // shop/HOST/category.htm or shop/HOST/list.htm
  if (relative.rfind("shop/", 0) != 0) return std::nullopt;
  // The search starts behind "shop/", which is 5 characters long. For "shop/h1/list.htm" the slash
  // is at 7, the host is "h1" and the page "list.htm".
  const size_t slash = relative.find('/', 5);
  if (slash == std::string::npos) return std::nullopt;
  const std::string host = relative.substr(5, slash - 5);
  const std::string page = relative.substr(slash + 1);
  if (page != "category.htm" && page != "list.htm") return std::nullopt;
  const auto shop =
      std::find_if(shops_.begin(), shops_.end(), [&](const Shop& s) { return s.host == host; });
  if (shop == shops_.end()) return std::nullopt;
  const std::string cid = req.get_param_value("cid");
  const auto category = std::find_if(shop->categories.begin(), shop->categories.end(),
                                     [&](const ShopCategory& c) { return c.cid == cid; });
  if (category == shop->categories.end()) {
    SiteAnswer answer =
        html_page(page_head("没有这个分类") + "<p>没有这个分类。</p>\n</body>\n</html>\n", origin);
    answer.status = 404;
    return answer;
  }
  // Tested before the two pages part ways, so list.htm needs the session as well. The whole target
  // with its query is encoded into one parameter, so its '?' and '&' do not mix with those of the
  // login address.
  if (category->form == "login" && !has_session(req))
    return redirect(origin + "/site/login.htm?back=" + percent_encode(req.target));

  const Markup markup = markup_for(*shop);
  const std::string shopAddress = "/site/shop/" + shop->host;
  const std::string pageAddress = shopAddress + "/" + page;
  const int pageNo = page_number(req);

  // Served for a category of any form, not just for async ones.
  if (page == "list.htm") {
    // The asynchronous list: a small page holding just the list.
    std::string html = page_head(category->name);
    html += list_block(root_, *shop, *category, pageNo, pageAddress);
    html += "</body>\n</html>\n";
    return html_page(std::move(html), origin);
  }

  // Items shown outside the list, which a crawl must not collect.
  std::vector<std::string> elsewhere;
  // Collects each item of the other categories once, in file order. With A holding 1 and 2 and B
  // holding 2, 3 and 4, the page of A gets 3 and 4. The category's own items drop out because they
  // are all found in its list.
  for (const auto& other : shop->categories)
    for (const auto& id : other.items)
      if (std::find(category->items.begin(), category->items.end(), id) == category->items.end() &&
          std::find(elsewhere.begin(), elsewhere.end(), id) == elsewhere.end())
        elsewhere.push_back(id);

  std::string html = page_head(category->name + " - " + shop->name);
  html += "<div id=\"hd\"><h1>" + html_escape(shop->name) + "</h1>\n";
  if (!elsewhere.empty()) {
    const Listing recommended = listing_of(root_, elsewhere.front());
    html += "<p class=\"recommend\">掌柜推荐：<a href=" + markup.itemHrefQuoted(recommended.id) +
            ">" + html_escape(recommended.title) + "</a></p>\n";
  }
  html += "<ul class=\"cats\">\n";
  for (const auto& other : shop->categories)
    html += "<li><a href=\"" + shopAddress + "/category.htm?cid=" + other.cid + "\">" +
            html_escape(other.name) + "</a></li>\n";
  html += "</ul>\n</div>\n";
  html += "<div id=\"" + markup.listElementId + "\">\n";
  // The list element holds just a loading text, and the address of the real list follows after it.
  // pageNo is not passed on, so that address as written gives page 1.
  if (category->form == "async") {
    html += "<div class=\"loading\">正在加载宝贝列表...</div>\n</div>\n";
    html += markup.asyncHolder(shopAddress + "/list.htm?cid=" + category->cid +
                               "&amp;orderType=hotsell_desc");
  } else {
    html += list_block(root_, *shop, *category, pageNo, pageAddress);
    html += "</div>\n";
  }
  // Needs two items, because with a single one front and back are the same and it already stands
  // in the recommendation above.
  if (elsewhere.size() > 1) {
    const Listing seen = listing_of(root_, elsewhere.back());
    html += "<div id=\"ft\"><p>看了又看：<a href=" + markup.itemHref(seen.id) + ">" +
            html_escape(seen.title) + "</a></p></div>\n";
  }
  html += "</body>\n</html>\n";
  return html_page(std::move(html), origin);
}

}  // namespace zuzi::service
