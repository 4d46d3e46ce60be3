#include "core/settings.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

#include "core/import_folder.h"
#include "util/files.h"
#include "util/json.h"
#include "util/tcp_connect.h"
#include "util/tls.h"
#include "util/url.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

constexpr const char* kServiceOrigin = "http://127.0.0.1:18765";

// The whole file, or false with the reason why it cannot be read. The type is tested
// first, so that a FIFO never blocks the open.
bool read_whole_file(const std::string& path, std::string* text, std::string* reason) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *reason = "这是一个文件夹";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "这不是普通文件";
    return false;
  }
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *reason = std::strerror(errno);
    return false;
  }
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text->append(buffer, n);
  if (std::ferror(f.get()) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

// Offset of the first byte that does not belong to well-formed UTF-8, or npos.
size_t first_invalid_utf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned int lowest = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      lowest = 0x10000;
    } else {
      return i;
    }
    if (i + length > text.size()) return i;
    unsigned int code = c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string::npos;
}

// Edit distance of two short texts, letter case ignored (ASCII).
size_t edit_distance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Every key the settings file may hold. A key added to Settings is added here too.
const char* const kKnownKeys[] = {
    "itemServiceUrl",
    "configServiceUrl",
    "crawlerConfigUrl",
    "account1",
    "account2",
    "taobaoItemHost",
    "tmallItemHost",
    "taobaoLabel",
    "tmallLabel",
    "thirdLabel",
    "thirdHost",
    "skippedImageHosts",
    "placeholderImageUrl",
    "makerDomainSuffix",
    "fallbackIPv4",
    "unpackHelpUrl",
    "siteUrl",
    "usageHelpUrl",
    "updatePageUrl",
    "redirectEndpoint",
    "securityCheckSite",
    "caFile",
    "packagePathStyle",
    "pictureConnections",
    "listingRules",
};

// "NAME: unknown key", with the nearest known key when one is close.
std::string unknown_key_warning(const std::string& name) {
  const char* nearest = nullptr;
  size_t best = std::string::npos;
  for (const char* known : kKnownKeys) {
    const size_t d = edit_distance(name, known);
    if (d < best) {
      best = d;
      nearest = known;
    }
  }
  std::string text = name + ": unknown key";
  // Close: a difference of letter case only, or a few letters in a longer name.
  if (nearest != nullptr && best <= std::max<size_t>(1, std::string_view(nearest).size() / 4)) {
    text += "; did you mean ";
    text += nearest;
    text += "?";
  }
  return text;
}

struct StringKey {
  const char* name;
  std::string Settings::*field;
};

const StringKey kStringKeys[] = {
    {"itemServiceUrl", &Settings::itemServiceUrl},
    {"configServiceUrl", &Settings::configServiceUrl},
    {"crawlerConfigUrl", &Settings::crawlerConfigUrl},
    {"account1", &Settings::account1},
    {"account2", &Settings::account2},
    {"taobaoItemHost", &Settings::taobaoItemHost},
    {"tmallItemHost", &Settings::tmallItemHost},
    {"taobaoLabel", &Settings::taobaoLabel},
    {"tmallLabel", &Settings::tmallLabel},
    {"thirdLabel", &Settings::thirdLabel},
    {"thirdHost", &Settings::thirdHost},
    {"placeholderImageUrl", &Settings::placeholderImageUrl},
    {"makerDomainSuffix", &Settings::makerDomainSuffix},
    {"fallbackIPv4", &Settings::fallbackIPv4},
    {"unpackHelpUrl", &Settings::unpackHelpUrl},
    {"siteUrl", &Settings::siteUrl},
    {"usageHelpUrl", &Settings::usageHelpUrl},
    {"updatePageUrl", &Settings::updatePageUrl},
    {"redirectEndpoint", &Settings::redirectEndpoint},
    {"securityCheckSite", &Settings::securityCheckSite},
    {"caFile", &Settings::caFile},
    {"importFolder", &Settings::importFolder},
    {"packagePathStyle", &Settings::packagePathStyle},
};

Settings& installed() {
  static Settings s = default_settings();
  return s;
}

std::string& installed_source() {
  static std::string path;
  return path;
}

// folder + "/" + name without doubling a trailing '/'.
std::string in_folder(std::string folder, const char* name) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + name;
}

}  // namespace

Settings default_settings() {
  const std::string origin = kServiceOrigin;
  Settings s;
  s.itemServiceUrl = origin + "/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}";
  s.configServiceUrl = origin + "/config?v={version}&u={account1}&k={account2}";
  s.crawlerConfigUrl = origin + "/crawler?v={version}&u={account1}&k={account2}";
  s.account1 = "zuzi-demo";
  s.account2 = "zuzi-demo-key";
  s.taobaoItemHost = "item.taobao.com";
  s.tmallItemHost = "detail.tmall.com";
  s.taobaoLabel = "taobao";
  s.tmallLabel = "tmall";
  s.thirdLabel = "";
  s.thirdHost = "";
  s.skippedImageHosts = {".skip-a.example.test/", ".skip-b.example.test/", ".skip-c.example.test/"};
  s.placeholderImageUrl = origin + "/site/img/placeholder.jpg";
  s.makerDomainSuffix = "";
  s.fallbackIPv4 = "";
  s.unpackHelpUrl = origin + "/site/maker/unpack.html";
  s.siteUrl = origin + "/site/maker/index.html";
  s.usageHelpUrl = origin + "/site/maker/help.html";
  s.updatePageUrl = origin + "/site/maker/update.html";
  s.redirectEndpoint = "";
  s.securityCheckSite = origin + "/site/sec/";
  s.caFile = "";
  s.importFolder = "";
  s.packagePathStyle = "native";
  s.pictureConnections = 6;
  return s;
}

std::string settings_file_path(const std::string& explicitPath, const std::string& programFolder) {
  if (!explicitPath.empty()) return explicitPath;
  const char* fromEnvironment = std::getenv("ZUZI_CONFIG");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  std::vector<std::string> candidates;
  if (!programFolder.empty()) candidates.push_back(in_folder(programFolder, "zuzi.json"));
  candidates.push_back(in_folder(xdg_config_home(), "zuzi/zuzi.json"));
  for (const std::string& folder : xdg_config_dirs()) {
    candidates.push_back(in_folder(folder, "zuzi/zuzi.json"));
  }
  // A file that is there counts, whether or not it can be read: loading it then says
  // why it cannot.
  for (const std::string& candidate : candidates) {
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0) return candidate;
  }
  return std::string();
}

bool settings_load(const std::string& path, Settings* out, std::string* error,
                   std::vector<std::string>* warnings) {
  Settings s = default_settings();
  if (path.empty()) {
    *out = s;
    return true;
  }
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };

  std::string text;
  std::string reason;
  if (!read_whole_file(path, &text, &reason)) {
    return fail("无法读取配置文件 " + path + "：" + reason);
  }
  if (const size_t bad = first_invalid_utf8(text); bad != std::string::npos) {
    const JsonErrorPlace place = json_place_of(text, bad);
    return fail("配置文件 " + path + " 不是 UTF-8 文本（第 " + std::to_string(place.line) +
                " 行第 " + std::to_string(place.column) + " 列）");
  }

  JsonErrorPlace where;
  JsonPtr root = json_parse(text, &where);
  if (!root) {
    return fail("配置文件 " + path + " 不是有效的 JSON（第 " + std::to_string(where.line) +
                " 行第 " + std::to_string(where.column) + " 列附近）");
  }
  if (!cJSON_IsObject(root.get())) {
    return fail("配置文件 " + path + " 的内容应为一个 JSON 对象");
  }
  std::vector<std::string> unknown;
  std::set<std::string> seen;
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    const std::string name = item->string != nullptr ? item->string : "";
    if (!seen.insert(name).second) {
      return fail("配置文件 " + path + " 中的 \"" + name + "\" 出现了不止一次");
    }
    bool known = false;
    for (const char* k : kKnownKeys) known = known || name == k;
    if (!known) unknown.push_back(unknown_key_warning(name));
  }

  for (const StringKey& key : kStringKeys) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), key.name);
    if (item == nullptr) continue;
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
      return fail("配置文件 " + path + " 中的 \"" + key.name + "\" 应为字符串");
    }
    s.*key.field = item->valuestring;
  }

  const cJSON* hosts = cJSON_GetObjectItemCaseSensitive(root.get(), "skippedImageHosts");
  if (hosts != nullptr) {
    if (!cJSON_IsArray(hosts)) {
      return fail("配置文件 " + path + " 中的 \"skippedImageHosts\" 应为字符串数组");
    }
    s.skippedImageHosts.clear();
    int index = 0;
    for (const cJSON* host = hosts->child; host != nullptr; host = host->next, ++index) {
      if (!cJSON_IsString(host) || host->valuestring == nullptr) {
        return fail("配置文件 " + path + " 中的 \"skippedImageHosts\"[" + std::to_string(index) +
                    "] 应为字符串");
      }
      s.skippedImageHosts.emplace_back(host->valuestring);
    }
  }

  const cJSON* connections = cJSON_GetObjectItemCaseSensitive(root.get(), "pictureConnections");
  if (connections != nullptr) {
    const double value = cJSON_IsNumber(connections) ? connections->valuedouble : 0.0;
    if (!cJSON_IsNumber(connections) || value < kMinPictureConnections ||
        value > kMaxPictureConnections || value != static_cast<double>(static_cast<int>(value))) {
      return fail("配置文件 " + path + " 中的 \"pictureConnections\" 应为 " +
                  std::to_string(kMinPictureConnections) + " 到 " +
                  std::to_string(kMaxPictureConnections) + " 之间的整数");
    }
    s.pictureConnections = static_cast<int>(value);
  }

  const cJSON* rules = cJSON_GetObjectItemCaseSensitive(root.get(), "listingRules");
  if (rules != nullptr) {
    if (!cJSON_IsObject(rules)) return fail("配置文件 " + path + " 中的 \"listingRules\" 应为对象");
    char* printed = cJSON_PrintUnformatted(rules);
    if (printed == nullptr) return fail("配置文件 " + path + " 中的 \"listingRules\" 无法读取");
    s.listingRules = printed;
    cJSON_free(printed);
  }

  if (s.packagePathStyle != "native" && s.packagePathStyle != "wine") {
    return fail("配置文件 " + path + " 中的 \"packagePathStyle\" 应为 \"native\" 或 \"wine\"");
  }
  // packagePathStyle is the older form of importFolder; a file may set one of them.
  const bool hasImportFolder = cJSON_HasObjectItem(root.get(), "importFolder");
  const bool hasPathStyle = cJSON_HasObjectItem(root.get(), "packagePathStyle");
  if (hasImportFolder && hasPathStyle) {
    return fail("配置文件 " + path +
                " 同时设置了 \"importFolder\" 和 \"packagePathStyle\"，请只保留 \"importFolder\"");
  }
  if (hasPathStyle && s.packagePathStyle == "wine") s.importFolder = "wine";
  std::string importFolderReason;
  ImportFolder importFolder;
  if (!parse_import_folder(s.importFolder, &importFolder, &importFolderReason)) {
    return fail("配置文件 " + path + " 中的 \"importFolder\" " + importFolderReason);
  }

  *out = std::move(s);
  if (warnings != nullptr) {
    for (std::string& w : unknown) warnings->push_back(path + ": " + std::move(w));
  }
  return true;
}

const Settings& settings() { return installed(); }

void settings_install(const Settings& s) { settings_install(s, std::string()); }

void settings_install(const Settings& s, const std::string& sourcePath) {
  installed() = s;
  installed_source() = sourcePath;
  // The connection layer keeps its own copy of what it needs.
  tcp_set_lookup_fallback(s.makerDomainSuffix, s.fallbackIPv4);
  tls_set_ca_file(s.caFile);
}

const std::string& settings_source() { return installed_source(); }

namespace {
std::vector<std::string>& installed_warnings() {
  static std::vector<std::string> warnings;
  return warnings;
}
}  // namespace

const std::vector<std::string>& settings_warnings() { return installed_warnings(); }
void settings_set_warnings(std::vector<std::string> warnings) {
  installed_warnings() = std::move(warnings);
}

std::string expand_template(const std::string& tmpl,
                            const std::map<std::string, std::string>& values) {
  std::string result;
  result.reserve(tmpl.size() + 64);
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    if (open == std::string::npos) break;
    size_t close = tmpl.find('}', open + 1);
    if (close == std::string::npos) break;
    // The name is what lies between this brace and the next closing one; an opening
    // brace inside starts the search again from there.
    size_t nested = tmpl.find('{', open + 1);
    if (nested != std::string::npos && nested < close) {
      result.append(tmpl, i, nested - i);
      i = nested;
      continue;
    }
    result.append(tmpl, i, open - i);
    auto found = values.find(tmpl.substr(open + 1, close - open - 1));
    if (found == values.end()) {
      result.append(tmpl, open, close - open + 1);
    } else {
      size_t length = 0;
      char* encoded = url_encode(found->second.c_str(), found->second.size(), &length);
      if (encoded != nullptr) {
        result.append(encoded, length);
        std::free(encoded);
      }
    }
    i = close + 1;
  }
  result.append(tmpl, i, std::string::npos);
  return result;
}

std::string item_page_address(const std::string& numId) {
  return "http://" + settings().taobaoItemHost + "/item.htm?id=" + numId;
}

}  // namespace zuzi
