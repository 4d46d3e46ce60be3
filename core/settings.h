// Configuration values, read once from zuzi.json (cJSON). Every key is optional;
// the defaults point at zuzi-service on 127.0.0.1:18765.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zuzi {

struct Settings {
  std::string itemServiceUrl;
  std::string configServiceUrl;
  std::string crawlerConfigUrl;
  std::string account1;  // never logged
  std::string account2;  // never logged
  std::string taobaoItemHost;
  std::string tmallItemHost;
  std::string taobaoLabel;
  std::string tmallLabel;
  std::string thirdLabel;
  std::string thirdHost;
  std::vector<std::string> skippedImageHosts;
  std::string placeholderImageUrl;
  std::string makerDomainSuffix;
  std::string fallbackIPv4;
  std::string unpackHelpUrl;
  std::string siteUrl;
  std::string usageHelpUrl;
  std::string updatePageUrl;
  std::string redirectEndpoint;
  std::string securityCheckSite;
  std::string caFile;
  // Where the package will lie when it is imported: "" (this machine's paths), a
  // Windows folder, or "wine". Start-up refuses any other value.
  std::string importFolder;
  // The older form of importFolder: "native" or "wine" (read into importFolder).
  std::string packagePathStyle;
  // How many pictures the package job fetches at once (1 to 16; 1: one after another).
  int pictureConnections = 6;
  // The seller's listing rules, the "listingRules" object as compact JSON text (empty:
  // none). Its members are read and checked by package/listing_rules at start-up.
  std::string listingRules;
};

constexpr int kMinPictureConnections = 1;
constexpr int kMaxPictureConnections = 16;
// The largest settings file read.
constexpr long kSettingsFileLimit = 1024 * 1024;

// The built-in defaults.
Settings default_settings();

// Which file: the explicit path when not empty, else $ZUZI_CONFIG, else the first
// that is there (readable or not: a folder, a FIFO or an unreadable file is then
// refused by settings_load) of zuzi.json in programFolder (a portable folder or the build folder),
// $XDG_CONFIG_HOME/zuzi/zuzi.json (~/.config/zuzi/) and zuzi/zuzi.json in each folder of
// $XDG_CONFIG_DIRS (/etc/xdg); else none (returns an empty string: the defaults).
std::string settings_file_path(const std::string& explicitPath, const std::string& programFolder);

// Reads the file over the defaults. On a file that cannot be read (with the reason),
// is larger than kSettingsFileLimit (refused before it is read), is not UTF-8 or not
// valid JSON, holds a "\u0000" escape, a key twice, a key of the wrong type or a value
// its check refuses, or a key that is surely a known one misspelt (the same but for
// letter case, or for keys of six or more characters at most two edits away), returns
// false with a message naming the file (and the keys). An empty path yields the
// defaults. Any other key the program does not know is no error: *warnings (optional)
// receives "PATH: NAME: unknown key".
bool settings_load(const std::string& path, Settings* out, std::string* error,
                   std::vector<std::string>* warnings = nullptr);

// The warnings of the installed settings' file (see settings_load).
const std::vector<std::string>& settings_warnings();
void settings_set_warnings(std::vector<std::string> warnings);

// The process-wide settings; default_settings() until settings_install is called.
// Installing also hands the connection layer its part (lookup fallback, caFile); the
// TLS context takes a new caFile at the next tls_init.
const Settings& settings();
void settings_install(const Settings& s);
// The same, remembering the file they were read from (empty: the built-in defaults).
void settings_install(const Settings& s, const std::string& sourcePath);
// The file of the installed settings; empty for the built-in defaults.
const std::string& settings_source();

// Expands {name} placeholders; each value is put in percent-encoded with url_encode.
// An unknown placeholder is left as it stands.
std::string expand_template(const std::string& tmpl,
                            const std::map<std::string, std::string>& values);

// The item-page address of an item: http://HOST/item.htm?id=ID (the Taobao host).
std::string item_page_address(const std::string& numId);

}  // namespace zuzi
