#include "intake/crawl_patterns.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "util/pcre.h"

namespace zuzi {
namespace {

// The offsets of one match; groups past the room kept, or not set, read as absent.
class Match {
 public:
  Match(const PCRE2_SIZE* ovector, int rc, int pairs) : v_(ovector), rc_(rc), pairs_(pairs) {}
  size_t begin() const { return v_[0]; }
  size_t end() const { return v_[1]; }
  bool has(int group) const {
    // rc 0: the room was too small and every kept pair may be set.
    if (group >= pairs_ || (rc_ > 0 && group >= rc_)) return false;
    return v_[2 * group] != PCRE2_UNSET && v_[2 * group + 1] != PCRE2_UNSET;
  }
  std::string_view group(std::string_view text, int g) const {
    return text.substr(v_[2 * g], v_[2 * g + 1] - v_[2 * g]);
  }

 private:
  const PCRE2_SIZE* v_;
  int rc_;
  int pairs_;
};

// Runs the pattern over text from offset 0, each next search from the end of the
// whole match (one byte on after an empty match), until onMatch returns false or
// nothing more matches. Compile and matching errors end the search silently.
void for_each_match(std::string_view text, std::string_view pattern, int pairs,
                    const std::function<bool(const Match&)>& onMatch) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  PcreCodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_CASELESS, &errorCode, &errorOffset, nullptr));
  if (!code) return;
  PcreMatchDataPtr data(pcre2_match_data_create(static_cast<uint32_t>(pairs), nullptr));
  if (!data) return;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE offset = 0;
  while (offset <= text.size()) {
    int rc = pcre2_match(code.get(), subject, text.size(), offset, 0, data.get(), nullptr);
    if (rc < 0) return;  // no match, or a matching error: both end the search
    Match match(pcre2_get_ovector_pointer(data.get()), rc, pairs);
    if (!onMatch(match)) return;
    offset = match.end() > match.begin() ? match.end() : match.begin() + 1;
  }
}

// Leading blanks, an optional sign, then digits; held at the int bounds.
int leading_int(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      if (!negative) return INT_MAX;
    }
  }
  if (negative) return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
  return static_cast<int>(value);
}

}  // namespace

bool regex_test(std::string_view text, std::string_view pattern) {
  return regex_find(text, pattern).has_value();
}

std::optional<size_t> regex_find(std::string_view text, std::string_view pattern) {
  std::optional<size_t> found;
  for_each_match(text, pattern, 1, [&](const Match& m) {
    found = m.begin();
    return false;
  });
  return found;
}

int extract_page_count(std::string_view page, std::string_view pattern) {
  int count = -1;
  for_each_match(page, pattern, 3, [&](const Match& m) {
    if (m.has(2)) count = leading_int(m.group(page, 2));
    return true;
  });
  return count;
}

bool extract_async_address(std::string_view page, std::string_view pattern, std::string* out) {
  bool found = false;
  for_each_match(page, pattern, 2, [&](const Match& m) {
    if (!m.has(1)) return true;
    out->assign(m.group(page, 1));
    found = true;
    return false;
  });
  return found;
}

int extract_category_ids(std::string_view region, std::string_view pattern, PtrList* ids) {
  int added = 0;
  for_each_match(region, pattern, 3, [&](const Match& m) {
    if (!m.has(2)) return true;
    std::string id(m.group(region, 2));
    if (ptr_list_contains(ids, id.c_str(), str_equal)) return true;
    char* copy = strdup(id.c_str());
    if (copy == nullptr) return true;
    if (ptr_list_append(ids, copy) < 0) {
      std::free(copy);
      return true;
    }
    ++added;
    return true;
  });
  return added;
}

}  // namespace zuzi
