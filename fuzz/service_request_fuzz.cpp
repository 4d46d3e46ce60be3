// zuzi-service answers whatever a client sends: the handling of request paths and
// parameters (the item, configuration and crawler answers, the sample site with its
// files, shop pages, login flow, redirects and pictures) must hold up against any
// target, and every redirect of the site must stay on the site. The first input byte
// chooses the method (bit 0: POST) and whether the sample's session cookie is sent
// (bit 1); the rest is the request target, decoded as the server library decodes it.
// The service runs on a copy of the sample whose pictures are tiny.
#include <httplib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service/endpoints.h"
#include "service/service_folder.h"
#include "service/site_pages.h"

namespace {

constexpr const char* kOrigin = "http://127.0.0.1:18765";

zuzi::service::ServiceContext& context() {
  static zuzi::service::ServiceContext* made = [] {
    namespace fs = std::filesystem;
    static char pattern[] = "/tmp/zuzi-fuzz-service-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(pattern, ec);
    });
    const fs::path root = fs::path(pattern) / "sample";
    fs::copy(fs::path(ZUZI_SOURCE_DIR) / "service" / "sample", root, fs::copy_options::recursive);
    std::ofstream(root / "site" / "pictures.txt", std::ios::trunc)
        << "img/a.jpg jpeg 8 8 plain\nimg/b.png png 6 4 alpha\nimg/c.gif gif 4 4 animated\n"
           "img/d.bmp bmp 3 3 noise\nimg/moved.jpg -> img/a.jpg_.webp\n";
    auto* c = new zuzi::service::ServiceContext;
    c->root = root;
    c->origin = kOrigin;
    std::string error;
    if (!zuzi::service::load_service_settings(c->root, c->settings, error)) std::abort();
    c->limiter = std::make_unique<zuzi::service::RateLimiter>(c->settings.itemRequestsPerMinute);
    c->site = std::make_unique<zuzi::service::SitePages>(c->root, c->origin);
    if (!c->site->load(error)) std::abort();
    return c;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zuzi::service::ServiceContext& service = context();
  httplib::Request req;
  req.method = (data[0] & 1) ? "POST" : "GET";
  if (data[0] & 2) req.headers.emplace("Cookie", "zuzi_session=demo-session");
  req.target.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t query = req.target.find('?');
  req.path = httplib::detail::decode_url(req.target.substr(0, query), false);
  if (query != std::string::npos)
    httplib::detail::parse_query_text(req.target.substr(query + 1), req.params);
  httplib::Response res;
  if (!zuzi::service::answer_request(service, req, res)) return 0;
  // A status left unset goes out as 200.
  const int status = res.status == -1 ? 200 : res.status;
  if (status < 200 || status > 599) std::abort();
  if (req.path.rfind("/site/", 0) == 0 && status >= 300 && status < 400) {
    const std::string location = res.get_header_value("Location");
    const std::string origin = kOrigin;
    if (location.rfind(origin, 0) != 0 ||
        !zuzi::service::stays_below_site(std::string_view(location).substr(origin.size())))
      std::abort();
  }
  return 0;
}
