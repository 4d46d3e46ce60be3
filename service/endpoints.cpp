/*
 * Answers HTTP requests from the files of the context's root folder and from its site pages. The
 * config, crawler and item handlers first pass account_ok, then read a file, put the service's
 * origin in place of {origin} and send the text; the site handler copies over what SitePages
 * returns. A helper that returns false has already written the refusal, so its caller must return
 * without touching the response. The same handlers are reached through the routes of
 * install_endpoints or directly through answer_request.
 */
#include "service/endpoints.h"

#include <cjson/cJSON.h>
#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "service/site_pages.h"
#include "service/texts.h"

namespace zuzi::service {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

void refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(reason + "\n", kTextType);
}

bool account_ok(const ServiceContext& context, const httplib::Request& req,
                httplib::Response& res) {
  const std::string account1 = req.get_param_value("u");
  const std::string account2 = req.get_param_value("k");
  // get_param_value gives an empty string for an absent parameter, so presence is tested apart: a
  // missing value never counts as an empty one.
  if (!req.has_param("u") || !req.has_param("k") ||
      !account_accepted(context.settings.accounts, account1, account2)) {
    refuse(res, 403, "403 Forbidden: the account is not accepted");
    return false;
  }
  return true;
}

// Reads a file of the folder, or answers 404/500 and returns false.
bool read_or_refuse(const std::filesystem::path& path, std::string& contents,
                    httplib::Response& res) {
  // Failed leaves the switch for the 500 below. The refusals name only the file, not the folder it
  // lies in.
  switch (read_whole_file(path, contents)) {
    case ReadStatus::Ok:
      return true;
    case ReadStatus::Missing:
      refuse(res, 404, "404 Not Found: " + path.filename().string());
      return false;
    case ReadStatus::Failed:
      break;
  }
  refuse(res, 500, "500 Internal Server Error: cannot read " + path.filename().string());
  return false;
}

void trim_line_ends(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// Builds {"error_response":{code, msg, sub_code, sub_msg}}. The views are copied to std::string
// because cJSON reads up to a terminating zero, which a view need not have.
std::string error_response(std::string_view code, std::string_view msg, std::string_view subCode,
                           std::string_view subMsg) {
  cJSON* root = cJSON_CreateObject();
  cJSON* error = cJSON_AddObjectToObject(root, "error_response");
  cJSON_AddStringToObject(error, "code", std::string(code).c_str());
  cJSON_AddStringToObject(error, "msg", std::string(msg).c_str());
  cJSON_AddStringToObject(error, "sub_code", std::string(subCode).c_str());
  cJSON_AddStringToObject(error, "sub_msg", std::string(subMsg).c_str());
  // The printed text is a separate allocation from the tree, so both are freed; it is null when
  // printing fails, and the answer is then "{}".
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed ? printed : "{}";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

void answer_config(const ServiceContext& context, const httplib::Request& req,
                   httplib::Response& res) {
  if (!account_ok(context, req, res)) return;
  std::string text;
  if (!read_or_refuse(context.root / "config.txt", text, res)) return;
  trim_line_ends(text);
  replace_all(text, "{origin}", context.origin);
  res.set_content(text, kTextType);
}

// crawler.txt holds one field per line; lines beginning with '#' are comments. The
// answer joins the fields with "~".
void answer_crawler(const ServiceContext& context, const httplib::Request& req,
                    httplib::Response& res) {
  if (!account_ok(context, req, res)) return;
  std::string text;
  if (!read_or_refuse(context.root / "crawler.txt", text, res)) return;
  trim_line_ends(text);
  std::string answer;
  // A flag rather than a test for an empty answer, since the first field may itself be empty: a
  // blank line followed by "b" must give "~b".
  bool first = true;
  size_t start = 0;
  // The bound includes text.size(), so an empty text still passes through once as one empty field.
  // Blank lines keep their place while comment lines take none: "a", "#c", "", "b" give "a~~b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // After the last line this is one past text.size(), which ends the loop.
    start = end + 1;
    if (!line.empty() && line.front() == '#') continue;
    if (!first) answer.push_back('~');
    first = false;
    answer += line;
  }
  replace_all(answer, "{origin}", context.origin);
  res.set_content(answer, kTextType);
}

// The id becomes a file name under items, so only digits are let through and no separator or dot
// can lead elsewhere. An empty id or one of more than 20 characters fails too.
bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

void answer_item(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!account_ok(context, req, res)) return;
  const std::string id = req.get_param_value("id");
  // Admission comes before the id is looked at, so a malformed or unknown id uses up the account's
  // allowance as well. A wait of 0 means admitted and skips this block.
  if (const int wait =
          context.limiter->admit(req.get_param_value("u"), RateLimiter::Clock::now())) {
    res.set_content(error_response("7", "App Call Limited", "accesscontrol.limited-by-app-access",
                                   "请等待 " + std::to_string(wait) + " 秒后再试"),
                    kJsonType);
    return;
  }
  // This error, like the limit and the missing item, goes out as a JSON body without setting an
  // HTTP status; only refuse sets one here.
  if (!all_digits(id)) {
    res.set_content(error_response("41", "Invalid arguments:id", "isv.invalid-parameter:id",
                                   "宝贝ID格式不正确，应为数字"),
                    kJsonType);
    return;
  }
  std::string text;
  switch (read_whole_file(context.root / "items" / (id + ".json"), text)) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::Missing:
      res.set_content(
          error_response("15", "Remote service error", "isv.item-not-exist", "没有找到宝贝: " + id),
          kJsonType);
      return;
    case ReadStatus::Failed:
      refuse(res, 500, "500 Internal Server Error: cannot read the item");
      return;
  }
  // A file holding a whole answer is served as it is; a file holding the item object
  // is wrapped, keeping its bytes (numbers stay exactly as written).
  cJSON* parsed = cJSON_Parse(text.c_str());
  // Parsing serves only to check the file and to see its top-level names; the answer is made from
  // the text itself. cJSON_Delete accepts the null of a failed parse.
  if (!parsed || !cJSON_IsObject(parsed)) {
    cJSON_Delete(parsed);
    refuse(res, 500, "500 Internal Server Error: the catalog item is not a JSON object");
    return;
  }
  const bool wholeAnswer = cJSON_GetObjectItemCaseSensitive(parsed, "item_get_response") ||
                           cJSON_GetObjectItemCaseSensitive(parsed, "error_response");
  cJSON_Delete(parsed);
  trim_line_ends(text);
  // A file holding {"a":1} is sent as {"item_get_response":{"item":{"a":1}}}.
  if (!wholeAnswer) text = "{\"item_get_response\":{\"item\":" + text + "}}";
  replace_all(text, "{origin}", context.origin);
  res.set_content(text, kJsonType);
}

void answer_site(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  SiteAnswer answer = context.site->answer(req.path, req);
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(std::move(answer.body), answer.contentType);
}

// Worker threads log at the same time; the lock keeps each line and its flush together.
std::mutex logMutex;

void access_log(const httplib::Request& req, const httplib::Response& res) {
  // The target goes through masked_target because the query carries the account values u and k. A
  // request without a target is logged by its path.
  const std::string target = masked_target(req.target.empty() ? req.path : req.target);
  std::lock_guard lock(logMutex);
  std::fprintf(stderr, "%s %s %s %d %zu\n", req.remote_addr.c_str(), req.method.c_str(),
               target.c_str(), res.status, res.body.size());
  std::fflush(stderr);
}

}  // namespace

// Must take the same paths and methods as install_endpoints registers, or the two ways in would
// differ. The server's error handler and access log play no part here.
bool answer_request(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const bool get = req.method == "GET";
  if (get && req.path == "/config") {
    answer_config(context, req, res);
  } else if (get && req.path == "/crawler") {
    answer_crawler(context, req, res);
  } else if (get && req.path == "/item") {
    answer_item(context, req, res);
  } else if ((get || req.method == "POST") && req.path.rfind("/site/", 0) == 0) {
    answer_site(context, req, res);
  } else {
    return false;
  }
  return true;
}

// The handlers hold the context by reference, so what the caller sets in it after registration,
// such as the origin, is seen by later requests.
void install_endpoints(httplib::Server& server, ServiceContext& context) {
  server.Get("/config", [&context](const httplib::Request& req, httplib::Response& res) {
    answer_config(context, req, res);
  });
  server.Get("/crawler", [&context](const httplib::Request& req, httplib::Response& res) {
    answer_crawler(context, req, res);
  });
  server.Get("/item", [&context](const httplib::Request& req, httplib::Response& res) {
    answer_item(context, req, res);
  });
  server.Get("/site/.*", [&context](const httplib::Request& req, httplib::Response& res) {
    answer_site(context, req, res);
  });
  server.Post("/site/.*", [&context](const httplib::Request& req, httplib::Response& res) {
    answer_site(context, req, res);
  });
  // Fills in a body only where there is none, so the reasons written by refuse stay.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", kTextType);
  });
  server.set_logger(access_log);
}

}  // namespace zuzi::service
