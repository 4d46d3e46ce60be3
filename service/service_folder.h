// The folder that zuzi-service serves, and the reading of its files.
//
//   config.txt        the configuration answer ("status^property ids^third field")
//   crawler.txt       the crawler configuration, one field per line ('#' lines are comments)
//   service.json      accepted accounts and the optional item request limit
//   items/ID.json     one catalog item per file (the item object, or a whole answer)
//   shops.json        optional: shops whose category pages are made from the catalog
//   site/             the sample marketplace, served under /site/
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuzi::service {

struct Account {
  std::string account1;
  std::string account2;
};

struct ServiceSettings {
  std::vector<Account> accounts;
  // Item requests per minute and account; 0 means no limit.
  int itemRequestsPerMinute = 0;
};

// Reads ROOT/service.json. On failure returns false with a message naming the file.
bool load_service_settings(const std::filesystem::path& root, ServiceSettings& settings,
                           std::string& error);

enum class ReadStatus { Ok, Missing, Failed };

// Reads a whole regular file. Missing: no such file (or not a regular file).
ReadStatus read_whole_file(const std::filesystem::path& path, std::string& contents);

// Maps the decoded path below /site/ onto a file below siteRoot. Refuses ".." and "."
// segments (also when they are still percent-encoded), absolute paths, backslashes,
// NUL bytes, and anything that resolves outside siteRoot (symbolic links included).
std::optional<std::filesystem::path> resolve_site_path(const std::filesystem::path& siteRoot,
                                                       std::string_view relativePath);

// An address of this site's pages that a browser keeps below /site/ when it resolves
// it: begins with "/site/", printable ASCII without backslashes, and its path (before
// '?' or '#') holds no "//", no "..", and no percent-encoded '.', '/' or a backslash (which a
// browser or a second decoding could turn into a way up). The redirect endpoint and the
// login's back addresses both go through it.
bool stays_below_site(std::string_view address);

}  // namespace zuzi::service
