/*
 * Answers requests for the sample marketplace by turning a path under /site/ into a status,
 * content type, headers and body. The path is completed and checked first, then offered in turn to
 * the redirect, the busy page, the shops, the files on disk and, for a missing file, the generated
 * pictures. HTML goes through one function that fills in {origin} and chooses the encoding. The
 * shops and pictures are read by load(), which belongs before the first answer().
 */
#include "service/site_pages.h"

#include <httplib.h>

#include <algorithm>

#include "service/sample_pictures.h"
#include "service/service_folder.h"
#include "service/shop_pages.h"
#include "service/texts.h"

namespace zuzi::service {
namespace {

SiteAnswer plain(int status, const std::string& text) {
  SiteAnswer answer;
  answer.status = status;
  answer.body = text + "\n";
  return answer;
}

// The redirect endpoint of the browser window: /site/go?url=ADDRESS answers a redirect
// to the decoded address when it is a page of this site, and refuses anything else, so
// that the sample cannot be used to send a browser elsewhere.
SiteAnswer go_answer(const httplib::Request& req, const std::string& origin) {
  const std::string target = req.get_param_value("url");
  if (target.empty()) return plain(400, "400 Bad Request: no url");
  // The prefix test alone is not enough: with an origin ending in port 80, a target on port 8080
  // still matches and leaves text starting with 80 for the second check. That check runs only
  // after a match, since substr throws when the target is shorter than the origin.
  if (target.rfind(origin, 0) != 0 ||
      !stays_below_site(std::string_view(target).substr(origin.size())))
    return plain(403, "403 Forbidden: the address is not on this site");
  SiteAnswer answer;
  answer.status = 302;
  answer.headers.emplace_back("Location", target);
  answer.body = "302 Found\n";
  return answer;
}

// A page that answers an HTTP error with a page of its own, as a busy marketplace does.
SiteAnswer busy_answer(const std::string& origin) {
  SiteAnswer answer = html_page(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=gbk\">\n<title>服务器繁忙</title>\n</head>\n<body>\n"
      "<h1>服务器繁忙</h1>\n<p>请稍后再试。</p>\n</body>\n</html>\n",
      origin);
  // Without a GBK converter html_page already reports 500, and that status is kept rather than
  // hidden behind 503.
  if (answer.status == 200) answer.status = 503;
  answer.headers.emplace_back("Retry-After", "60");
  return answer;
}

bool is_text_type(const std::string& type) {
  return type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
         type.find("javascript") != std::string::npos;
}

}  // namespace

std::string content_type_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "application/javascript; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".webp") return "image/webp";
  if (ext == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

SiteAnswer html_page(std::string textUtf8, const std::string& origin) {
  SiteAnswer answer;
  // Filled in before the conversion, so that the origin is encoded along with the rest of the
  // page.
  replace_all(textUtf8, "{origin}", origin);
  if (contains_ignoring_case(textUtf8, "charset=gbk")) {
    std::string gbk;
    if (!utf8_to_gbk(textUtf8, gbk))
      return plain(500, "500 Internal Server Error: no GBK converter");
    answer.contentType = "text/html; charset=GBK";
    answer.body = std::move(gbk);
  } else {
    answer.contentType = "text/html; charset=utf-8";
    answer.body = std::move(textUtf8);
  }
  return answer;
}

// Members are built in the order of their declaration, so root_ is ready for those that use it,
// while the parameter root has been moved from. origin_ is kept as a reference, so the caller's
// string must outlive this object.
SitePages::SitePages(std::filesystem::path root, const std::string& origin)
    : root_(std::move(root)),
      siteRoot_(root_ / "site"),
      origin_(origin),
      shops_(std::make_unique<ShopPages>(root_)),
      pictures_(std::make_unique<SamplePictures>(siteRoot_)) {}

// Defined here because the unique_ptr members can delete ShopPages and SamplePictures only where
// those types are complete.
SitePages::~SitePages() = default;

bool SitePages::load(std::string& error) { return shops_->load(error) && pictures_->load(error); }

SiteAnswer SitePages::answer(const std::string& path, const httplib::Request& req) {
  const std::string prefix = "/site/";
  if (path.rfind(prefix, 0) != 0) return plain(404, "404 Not Found");
  std::string relative = path.substr(prefix.size());
  // The raw target is checked too: a refused segment must not slip through by decoding.
  std::string raw = req.target.substr(0, req.target.find('?'));
  raw = raw.rfind(prefix, 0) == 0 ? raw.substr(prefix.size()) : std::string();
  // An empty path becomes index.html and shop/ becomes shop/index.html.
  for (std::string* part : {&relative, &raw})
    if (part->empty() || part->back() == '/') *part += "index.html";
  if (!resolve_site_path(siteRoot_, relative) || !resolve_site_path(siteRoot_, raw))
    return plain(403, "403 Forbidden: the path leaves the site");
  if (relative == "go") return go_answer(req, origin_);
  if (relative == "busy.htm") return busy_answer(origin_);
  // The shops see the request before the method test, so they can answer methods other than GET;
  // files and pictures cannot.
  if (auto dynamic = shops_->answer(relative, req, origin_)) return std::move(*dynamic);
  if (req.method != "GET") return plain(405, "405 Method Not Allowed");
  return answer_file(relative);
}

SiteAnswer SitePages::answer_file(const std::string& relative) {
  const auto file = resolve_site_path(siteRoot_, relative);
  if (!file) return plain(403, "403 Forbidden: the path leaves the site");
  std::string body;
  std::error_code ec;
  // A folder asked for without its slash, such as maker, is answered with maker/index.html; the
  // recursion resolves the longer path afresh.
  if (std::filesystem::is_directory(*file, ec)) return answer_file(relative + "/index.html");
  switch (read_whole_file(*file, body)) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::Missing:
      if (auto picture = pictures_->answer(relative, origin_)) return std::move(*picture);
      return plain(404, "404 Not Found");
    case ReadStatus::Failed:
      return plain(500, "500 Internal Server Error");
  }
  const std::string type = content_type_for(*file);
  if (type.rfind("text/html", 0) == 0) return html_page(std::move(body), origin_);
  SiteAnswer answer;
  answer.contentType = type;
  if (is_text_type(type)) replace_all(body, "{origin}", origin_);
  answer.body = std::move(body);
  return answer;
}

}  // namespace zuzi::service
