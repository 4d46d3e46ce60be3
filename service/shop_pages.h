// Shops of the sample marketplace: category pages made from the catalog by the query,
// their asynchronous lists, and the login that some categories ask for.
//
// ROOT/shops.json:
//   {"shops": [{"host": "demo-shop.taobao.com", "name": "...", "tmall": false,
//               "categories": [{"cid": "101", "name": "...", "perPage": 4,
//                               "form": "list" | "async" | "login",
//                               "items": ["5500001", ...]}]}]}
// Pages: /site/shop/HOST/category.htm?cid=CID[&pageNo=N] (the last pageNo counts),
//        /site/shop/HOST/list.htm?cid=CID[&pageNo=N] (the asynchronous list),
//        /site/login.htm?back=PATH, /site/login-submit.htm (sets the session cookie),
//        /site/sec/pass.htm?back=PATH (passes the security check).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/site_pages.h"

namespace zuzi::service {

struct ShopCategory {
  std::string cid;
  std::string name;
  std::string form;  // "list", "async" or "login"
  int perPage = 4;
  std::vector<std::string> items;
};

struct Shop {
  std::string host;
  std::string name;
  bool tmall = false;
  std::vector<ShopCategory> categories;
};

class ShopPages {
 public:
  explicit ShopPages(std::filesystem::path root) : root_(std::move(root)) {}

  // Reads ROOT/shops.json when it exists.
  bool load(std::string& error);

  // The answer for a page of the shops or of the login; nullopt when the path is
  // not one of them. relative: the path below /site/.
  std::optional<SiteAnswer> answer(const std::string& relative, const httplib::Request& req,
                                   const std::string& origin) const;

 private:
  std::filesystem::path root_;
  std::vector<Shop> shops_;
};

}  // namespace zuzi::service
