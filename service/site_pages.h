// The sample marketplace under /site/: files of ROOT/site/, the shops' category pages
// made from the catalog, the login and security-check flow, pictures made on first
// request from ROOT/site/pictures.txt, the redirect endpoint /site/go?url=ADDRESS (only
// to pages of this site) and /site/busy.htm, which answers 503 with a page.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace zuzi::service {

struct SiteAnswer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ShopPages;
class SamplePictures;

class SitePages {
 public:
  SitePages(std::filesystem::path root, const std::string& origin);
  ~SitePages();
  SitePages(const SitePages&) = delete;
  SitePages& operator=(const SitePages&) = delete;

  // False with a message when shops.json or pictures.txt exists but cannot be used.
  bool load(std::string& error);

  // path: the decoded request path, beginning with "/site/".
  SiteAnswer answer(const std::string& path, const httplib::Request& req);

 private:
  SiteAnswer answer_file(const std::string& relative);

  std::filesystem::path root_;
  std::filesystem::path siteRoot_;
  const std::string& origin_;
  std::unique_ptr<ShopPages> shops_;
  std::unique_ptr<SamplePictures> pictures_;
};

// Content type by file name extension; text types carry charset=utf-8.
std::string content_type_for(const std::filesystem::path& path);

// Serves a page in GBK when it declares charset=gbk: {origin} replaced, then converted
// from UTF-8 (as kept in the folder) to GBK.
SiteAnswer html_page(std::string textUtf8, const std::string& origin);

}  // namespace zuzi::service
