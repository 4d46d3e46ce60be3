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
#include "util/text.h"
#include "util/tls.h"
#include "util/url.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

const std::string kServiceOrigin = "http://127.0.0.1:18765";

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
  if (st.st_size > kSettingsFileLimit) {
    *reason = "文件大于 1 MiB";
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

// ---- the table of keys --------------------------------------------------------------

enum class KeyKind { kString, kStringList, kInteger, kObject };

// One key of the settings file: how its value is read, its default, and what else its
// value must satisfy. A key added to Settings is a row here and nowhere else.
struct KeyRow {
  const char* name;
  KeyKind kind;
  std::string Settings::*text = nullptr;               // kString, kObject (compact JSON)
  std::vector<std::string> Settings::*list = nullptr;  // kStringList
  int Settings::*number = nullptr;                     // kInteger
  // The default: kString as written ("{origin}" stands for the service's origin);
  // kStringList its items separated by '|'.
  const char* defaultText = "";
  int low = 0, high = 0, defaultNumber = 0;  // kInteger: the range and the default
  // A further check of the value read; false with *problem, which follows the key's
  // name in the message.
  bool (*check)(const std::string& value, std::string* problem) = nullptr;
};

// The import folder follows Windows' rules for folder names.
bool check_import_folder(const std::string& value, std::string* problem) {
  ImportFolder parsed;
  return parse_import_folder(value, &parsed, problem);
}

bool check_path_style(const std::string& value, std::string* problem) {
  if (value == "native" || value == "wine") return true;
  *problem = "应为 \"native\" 或 \"wine\"";
  return false;
}

KeyRow string_key(const char* name, std::string Settings::*field, const char* defaultText,
                  bool (*check)(const std::string&, std::string*) = nullptr) {
  KeyRow row{name, KeyKind::kString};
  row.text = field;
  row.defaultText = defaultText;
  row.check = check;
  return row;
}

const std::vector<KeyRow>& key_table() {
  static const std::vector<KeyRow> table = [] {
    std::vector<KeyRow> rows = {
        string_key("itemServiceUrl", &Settings::itemServiceUrl,
                   "{origin}/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}"),
        string_key("configServiceUrl", &Settings::configServiceUrl,
                   "{origin}/config?v={version}&u={account1}&k={account2}"),
        string_key("crawlerConfigUrl", &Settings::crawlerConfigUrl,
                   "{origin}/crawler?v={version}&u={account1}&k={account2}"),
        string_key("account1", &Settings::account1, "zuzi-demo"),
        string_key("account2", &Settings::account2, "zuzi-demo-key"),
        string_key("taobaoItemHost", &Settings::taobaoItemHost, "item.taobao.com"),
        string_key("tmallItemHost", &Settings::tmallItemHost, "detail.tmall.com"),
        string_key("taobaoLabel", &Settings::taobaoLabel, "taobao"),
        string_key("tmallLabel", &Settings::tmallLabel, "tmall"),
        string_key("thirdLabel", &Settings::thirdLabel, ""),
        string_key("thirdHost", &Settings::thirdHost, ""),
        string_key("placeholderImageUrl", &Settings::placeholderImageUrl,
                   "{origin}/site/img/placeholder.jpg"),
        string_key("makerDomainSuffix", &Settings::makerDomainSuffix, ""),
        string_key("fallbackIPv4", &Settings::fallbackIPv4, ""),
        string_key("unpackHelpUrl", &Settings::unpackHelpUrl, "{origin}/site/maker/unpack.html"),
        string_key("siteUrl", &Settings::siteUrl, "{origin}/site/maker/index.html"),
        string_key("usageHelpUrl", &Settings::usageHelpUrl, "{origin}/site/maker/help.html"),
        string_key("updatePageUrl", &Settings::updatePageUrl, "{origin}/site/maker/update.html"),
        string_key("redirectEndpoint", &Settings::redirectEndpoint, ""),
        string_key("securityCheckSite", &Settings::securityCheckSite, "{origin}/site/sec/"),
        string_key("caFile", &Settings::caFile, ""),
        string_key("importFolder", &Settings::importFolder, "", check_import_folder),
        string_key("packagePathStyle", &Settings::packagePathStyle, "native", check_path_style),
    };
    KeyRow hosts{"skippedImageHosts", KeyKind::kStringList};
    hosts.list = &Settings::skippedImageHosts;
    hosts.defaultText = ".skip-a.example.test/|.skip-b.example.test/|.skip-c.example.test/";
    rows.push_back(hosts);
    KeyRow connections{"pictureConnections", KeyKind::kInteger};
    connections.number = &Settings::pictureConnections;
    connections.low = kMinPictureConnections;
    connections.high = kMaxPictureConnections;
    connections.defaultNumber = 6;
    rows.push_back(connections);
    KeyRow rules{"listingRules", KeyKind::kObject};
    rules.text = &Settings::listingRules;  // checked by the listing rules at start-up
    rows.push_back(rules);
    return rows;
  }();
  return table;
}

const KeyRow* find_key(std::string_view name) {
  for (const KeyRow& row : key_table()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The known key that an unknown name was surely meant to be: the same but for letter
// case, or (for keys of six or more characters) at most two edits away. Null when none.
const KeyRow* near_miss(std::string_view name) {
  const KeyRow* nearest = nullptr;
  size_t best = std::string::npos;
  for (const KeyRow& row : key_table()) {
    const size_t d = edit_distance(name, row.name);
    const size_t length = std::string_view(row.name).size();
    const bool close = (d == 0) || (length >= 6 && d <= 2);
    if (close && d < best) {
      best = d;
      nearest = &row;
    }
  }
  return nearest;
}

// Reads one value of the file into s; false with the problem that follows the key's
// name in the message.
bool read_value(const KeyRow& row, const cJSON* item, Settings* s, std::string* problem) {
  switch (row.kind) {
    case KeyKind::kString:
      if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        *problem = "应为字符串";
        return false;
      }
      s->*row.text = item->valuestring;
      break;
    case KeyKind::kStringList: {
      if (!cJSON_IsArray(item)) {
        *problem = "应为字符串数组";
        return false;
      }
      std::vector<std::string> values;
      int index = 0;
      for (const cJSON* entry = item->child; entry != nullptr; entry = entry->next, ++index) {
        if (!cJSON_IsString(entry) || entry->valuestring == nullptr) {
          *problem = str_printf("[%d] 应为字符串", index);
          return false;
        }
        values.emplace_back(entry->valuestring);
      }
      s->*row.list = std::move(values);
      break;
    }
    case KeyKind::kInteger: {
      const double value = cJSON_IsNumber(item) ? item->valuedouble : 0.0;
      if (!cJSON_IsNumber(item) || value < row.low || value > row.high ||
          value != static_cast<double>(static_cast<int>(value))) {
        *problem =
            "应为 " + std::to_string(row.low) + " 到 " + std::to_string(row.high) + " 之间的整数";
        return false;
      }
      s->*row.number = static_cast<int>(value);
      break;
    }
    case KeyKind::kObject: {
      if (!cJSON_IsObject(item)) {
        *problem = "应为对象";
        return false;
      }
      char* printed = cJSON_PrintUnformatted(item);
      if (printed == nullptr) {
        *problem = "无法读取";
        return false;
      }
      s->*row.text = printed;
      cJSON_free(printed);
      break;
    }
  }
  if (row.check != nullptr && row.kind == KeyKind::kString) {
    return row.check(s->*row.text, problem);
  }
  return true;
}

// Offset of the first "\u0000" escape in JSON text (an escaped backslash before "u0000"
// is none), or npos. cJSON would end the string there.
size_t first_nul_escape(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u' && text.compare(i + 2, 4, "0000") == 0) return i;
    ++i;  // the escaped character, a backslash included
  }
  return std::string::npos;
}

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
  Settings s;
  for (const KeyRow& row : key_table()) {
    switch (row.kind) {
      case KeyKind::kString:
      case KeyKind::kObject: {
        const std::string_view text = row.defaultText;
        const std::string_view origin = "{origin}";
        s.*row.text = text.substr(0, origin.size()) == origin
                          ? kServiceOrigin + std::string(text.substr(origin.size()))
                          : std::string(text);
        break;
      }
      case KeyKind::kStringList:
        (s.*row.list).clear();
        for (std::string_view item : str_split(row.defaultText, '|', EmptyPieces::kDrop)) {
          (s.*row.list).emplace_back(item);
        }
        break;
      case KeyKind::kInteger:
        s.*row.number = row.defaultNumber;
        break;
    }
  }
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
  if (const size_t nul = first_nul_escape(text); nul != std::string::npos) {
    const JsonErrorPlace place = json_place_of(text, nul);
    return fail("配置文件 " + path + " 中有 \\u0000（第 " + std::to_string(place.line) + " 行第 " +
                std::to_string(place.column) + " 列）：设置值中不能有空字符");
  }
  std::vector<std::string> unknown;
  std::set<std::string> seen;
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    const std::string name = item->string != nullptr ? item->string : "";
    if (!seen.insert(name).second) {
      return fail("配置文件 " + path + " 中的 \"" + name + "\" 出现了不止一次");
    }
    const KeyRow* row = find_key(name);
    if (row == nullptr) {
      // A key surely meant as a known one would otherwise leave its default in force
      // without a word.
      if (const KeyRow* meant = near_miss(name)) {
        return fail("配置文件 " + path + " 中的 \"" + name + "\" 不是已知的设置，应为 \"" +
                    meant->name + "\"");
      }
      unknown.push_back(name + ": unknown key");
      continue;
    }
    std::string problem;
    if (!read_value(*row, item, &s, &problem)) {
      // An item of a list is named right after the key: "hosts"[1].
      return fail("配置文件 " + path + " 中的 \"" + name + "\"" + (problem[0] == '[' ? "" : " ") +
                  problem);
    }
  }

  // packagePathStyle is the older form of importFolder; a file may set one of them.
  const bool hasImportFolder = cJSON_HasObjectItem(root.get(), "importFolder");
  const bool hasPathStyle = cJSON_HasObjectItem(root.get(), "packagePathStyle");
  if (hasImportFolder && hasPathStyle) {
    return fail("配置文件 " + path +
                " 同时设置了 \"importFolder\" 和 \"packagePathStyle\"，请只保留 \"importFolder\"");
  }
  if (hasPathStyle && s.packagePathStyle == "wine") s.importFolder = "wine";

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
