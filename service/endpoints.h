// The service's endpoints: /config, /crawler, /item and the sample site under /site/.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "service/accounts.h"
#include "service/service_folder.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zuzi::service {

class SitePages;

struct ServiceContext {
  std::filesystem::path root;
  ServiceSettings settings;
  // "http://ADDR:PORT" of this service; replaces {origin} in every answer and page.
  std::string origin;
  std::unique_ptr<RateLimiter> limiter;
  std::unique_ptr<SitePages> site;
};

// Registers every handler and the access log. The context must outlive the server.
void install_endpoints(httplib::Server& server, ServiceContext& context);

// Answers one request (its path and parameters already decoded) as the registered
// handlers do; false, with nothing answered, for a path or method none of them takes.
bool answer_request(ServiceContext& context, const httplib::Request& req, httplib::Response& res);

}  // namespace zuzi::service
