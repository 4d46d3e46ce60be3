/*
 * Reads the settings and files of a served folder and decides which requested paths and addresses
 * may be used. load_service_settings gets its text through read_whole_file and then parses it as
 * JSON. resolve_site_path checks a path segment by segment and then once more on disk with links
 * resolved, while stays_below_site judges an address by its text alone. The functions share no
 * state, so they need no order of calls.
 */
#include "service/service_folder.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "service/texts.h"

namespace zuzi::service {
namespace {

// Frees the parsed tree on every return path, so strings needed later must be copied out of it
// first.
struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Decodes %XX repeatedly, so that "%252e" is seen as "." too.
std::string fully_decoded(std::string_view text) {
  std::string current(text);
  // Each round strips one layer of encoding: "%252e" becomes "%2e", then ".", and the third round
  // changes nothing and ends the loop. At most four rounds run.
  for (int round = 0; round < 4; ++round) {
    std::string next;
    next.reserve(current.size());
    for (size_t i = 0; i < current.size(); ++i) {
      // A '%' without two hex digits after it is copied as it stands, which also keeps std::stoi
      // from throwing. The cast is needed because std::isxdigit is undefined for negative char
      // values.
      if (current[i] == '%' && i + 2 < current.size() && std::isxdigit(uint8_t(current[i + 1])) &&
          std::isxdigit(uint8_t(current[i + 2]))) {
        next.push_back(char(std::stoi(current.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        next.push_back(current[i]);
      }
    }
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

}  // namespace

bool load_service_settings(const std::filesystem::path& root, ServiceSettings& settings,
                           std::string& error) {
  const auto path = root / "service.json";
  std::string text;
  if (read_whole_file(path, text) != ReadStatus::Ok) {
    error = "cannot read " + path.string();
    return false;
  }
  JsonPtr json(cJSON_Parse(text.c_str()));
  if (!json || !cJSON_IsObject(json.get())) {
    error = path.string() + " is not a JSON object";
    return false;
  }
  // Reset only once the file has parsed, so an unreadable or malformed file leaves the caller's
  // settings untouched. A failure further down leaves the defaults plus the accounts read so far.
  settings = ServiceSettings{};
  const cJSON* accounts = cJSON_GetObjectItemCaseSensitive(json.get(), "accounts");
  if (!cJSON_IsArray(accounts)) {
    error = path.string() + ": \"accounts\" must be an array";
    return false;
  }
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, accounts) {
    const cJSON* a1 = cJSON_GetObjectItemCaseSensitive(entry, "account1");
    const cJSON* a2 = cJSON_GetObjectItemCaseSensitive(entry, "account2");
    if (!cJSON_IsString(a1) || !cJSON_IsString(a2)) {
      error = path.string() + ": every account needs the strings \"account1\" and \"account2\"";
      return false;
    }
    settings.accounts.push_back({a1->valuestring, a2->valuestring});
  }
  const cJSON* limit = cJSON_GetObjectItemCaseSensitive(json.get(), "itemRequestsPerMinute");
  if (limit) {
    // The range is tested on valuedouble before valueint is used; 0 and 1000000 are both accepted.
    // Without the member the default 0 stays.
    if (!cJSON_IsNumber(limit) || limit->valuedouble < 0 || limit->valuedouble > 1e6) {
      error = path.string() + ": \"itemRequestsPerMinute\" must be a number from 0";
      return false;
    }
    settings.itemRequestsPerMinute = limit->valueint;
  }
  return true;
}

ReadStatus read_whole_file(const std::filesystem::path& path, std::string& contents) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return ReadStatus::Missing;
  if (!std::filesystem::is_regular_file(status)) return ReadStatus::Missing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadStatus::Failed;
  // An empty file also ends as Ok with empty contents: inserting nothing marks buffer as failed,
  // not in. The caller's contents change only on Ok.
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return ReadStatus::Failed;
  contents = std::move(buffer).str();
  return ReadStatus::Ok;
}

std::optional<std::filesystem::path> resolve_site_path(const std::filesystem::path& siteRoot,
                                                       std::string_view relativePath) {
  if (relativePath.empty()) return std::nullopt;
  if (relativePath.find('\0') != std::string_view::npos ||
      relativePath.find('\\') != std::string_view::npos || relativePath.front() == '/')
    return std::nullopt;
  std::filesystem::path result = siteRoot;
  size_t start = 0;
  while (start <= relativePath.size()) {
    size_t end = relativePath.find('/', start);
    if (end == std::string_view::npos) end = relativePath.size();
    const std::string_view segment = relativePath.substr(start, end - start);
    // The decoded form serves only the checks; the segment itself is appended as received.
    const std::string decoded = fully_decoded(segment);
    if (decoded == "." || decoded == ".." || decoded.find('/') != std::string::npos ||
        decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos)
      return std::nullopt;
    // Empty segments are dropped, so "a//b" and "a/b/" both lead to a/b.
    if (!segment.empty()) result /= std::string(segment);
    start = end + 1;
  }
  // Symbolic links must not lead out of the site either.
  std::error_code ec;
  const auto canonicalRoot = std::filesystem::weakly_canonical(siteRoot, ec);
  if (ec) return std::nullopt;
  // A path whose last parts do not exist is still accepted here, so a missing file shows up only
  // when it is read.
  const auto canonical = std::filesystem::weakly_canonical(result, ec);
  if (ec) return std::nullopt;
  // With the root /srv/site, a link to /srv/other gives "../other", whose first element is "..".
  // The path returned is the one before links were resolved.
  const auto inside = canonical.lexically_relative(canonicalRoot);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return result;
}

bool stays_below_site(std::string_view address) {
  constexpr std::string_view kSite = "/site/";
  const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!printable || address.rfind(kSite, 0) != 0 || address.find('\\') != std::string_view::npos)
    return false;
  // The query is left out of these tests: "/site/a?u=//b" passes, "/site//a" does not. Any ".." in
  // the path is refused, even inside a name such as "a..b".
  const std::string_view path = address.substr(0, address.find_first_of("?#"));
  return path.find("//") == std::string_view::npos && path.find("..") == std::string_view::npos &&
         !contains_ignoring_case(path, "%2e") && !contains_ignoring_case(path, "%2f") &&
         !contains_ignoring_case(path, "%5c");
}

}  // namespace zuzi::service
