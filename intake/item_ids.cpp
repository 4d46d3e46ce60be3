#include "intake/item_ids.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/settings.h"
#include "util/pcre.h"

namespace zuzi {
namespace {

// A configured label matched as written: every character that is not a letter or a
// digit is escaped.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
          u >= 0x80)) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string item_address_pattern() {
  const Settings& s = settings();
  std::string labels;
  for (const std::string* label : {&s.taobaoLabel, &s.tmallLabel, &s.thirdLabel}) {
    if (label->empty()) continue;  // never an empty alternative
    if (!labels.empty()) labels += '|';
    labels += literal(*label);
  }
  if (labels.empty()) labels = "(?!)";  // no label configured: nothing matches
  return "(" + labels + ")\\.(com|hk)/[\\S]+[?|&](id|item_num_id)=(\\d+)";
}

int extract_item_ids(std::string_view text, PtrList* ids, std::string* errorUtf8, int stopAfter) {
  const std::string pattern = item_address_pattern();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  PcreCodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_CASELESS, &errorCode, &errorOffset, nullptr));
  if (!code) {
    if (errorUtf8 != nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(errorCode, message, sizeof message);
      char line[400];
      std::snprintf(line, sizeof line, "PCRE compilation failed at offset %d: %s",
                    static_cast<int>(errorOffset), reinterpret_cast<char*>(message));
      *errorUtf8 = line;
    }
    return 0;
  }
  // Room for five capture pairs: the whole match and the four groups.
  PcreMatchDataPtr match(pcre2_match_data_create(5, nullptr));
  if (!match) return 0;

  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE offset = 0;
  while (offset <= text.size()) {
    int rc = pcre2_match(code.get(), subject, text.size(), offset, 0, match.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      if (errorUtf8 != nullptr) *errorUtf8 = "Matching error: " + std::to_string(rc);
      return 0;
    }
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(match.get());
    if (rc == 0 || rc > 4) {
      if (v[8] != PCRE2_UNSET) {
        std::string id(text.substr(v[8], v[9] - v[8]));
        if (!ptr_list_contains(ids, id.c_str(), str_equal)) {
          char* copy = strdup(id.c_str());
          if (copy != nullptr && ptr_list_append(ids, copy) < 0) std::free(copy);
        }
      }
    }
    if (stopAfter > 0 && ids->count >= stopAfter) break;
    // The next search starts at the end of the whole match (one past an empty one).
    offset = v[1] > v[0] ? v[1] : v[0] + 1;
  }
  return 1;
}

AddCheck check_item_addresses(std::string_view text, PtrList** ids, std::string* messageUtf8) {
  *ids = nullptr;
  messageUtf8->clear();
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) {
    *messageUtf8 = "请输入宝贝地址";
    return AddCheck::kEmpty;
  }
  PtrListOwner list(ptr_list_new(128, 8));
  if (list.list == nullptr) return AddCheck::kPatternError;
  // One more than the limit is enough to know the add is refused.
  if (!extract_item_ids(text, list.list, messageUtf8, MAX_ITEMS_PER_ADD + 1)) {
    return AddCheck::kPatternError;
  }
  if (list.list->count == 0) {
    *messageUtf8 = "请输入正确的宝贝地址";
    return AddCheck::kNoAddress;
  }
  if (list.list->count > MAX_ITEMS_PER_ADD) {
    *messageUtf8 = "一次最多可以添加1000个宝贝。";
    return AddCheck::kTooMany;
  }
  *ids = list.release();
  return AddCheck::kOk;
}

}  // namespace zuzi
