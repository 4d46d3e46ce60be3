/*
 * Reads the price, title and quantity rules from JSON, applies them or typed edits to the fields
 * of an item, and keeps one installed set for the process. Settings text passes through
 * listing_rules_parse into that set, which a mutex guards and which is handed out as a copy.
 * listing_apply works on whatever rules it is given and returns new fields, leaving the item as it
 * was. Prices are computed in whole numbers of ten-thousandths, never in floating point. Saving
 * writes the settings first and changes the rules in memory only once that has succeeded.
 */
#include "package/listing_rules.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/item_row.h"
#include "core/settings.h"
#include "core/settings_write.h"
#include "util/json.h"
#include "util/text.h"

namespace zuzi {
namespace {

// __int128 is a compiler extension; __extension__ keeps pedantic builds from warning about it.
__extension__ typedef __int128 Wide;

// Rule numbers stay below 10^9 and prices below 10^18 units of their last decimal, so
// that every product fits the 128-bit arithmetic with room to spare.
constexpr int64_t kRuleNumberLimit = 1000000000LL * 10000;  // 10^9 in ten-thousandths
// Counts whole and fraction digits together. The largest product is then 10^18 x 10^13 = 10^31,
// far below the 1.7 x 10^38 that Wide can hold.
constexpr int kMaxPriceDigits = 18;
constexpr int kMaxPriceDecimals = 8;
constexpr int64_t kMaxQuantity = 999999999;

// Gives 1 for zero or a negative n.
Wide power_of_ten(int n) {
  Wide p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// A decimal text (optional '-', digits, optional '.' and digits) as an integer in units
// of its last place; false when it is not one or has too many digits.
bool parse_decimal(std::string_view text, bool allowSign, int maxDecimals, Wide* units,
                   int* decimals) {
  bool negative = false;
  if (allowSign && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Refuses "", "-", ".5" and "5.": digits are needed before the point and, if there is one, after
  // it.
  if (whole.empty() || (dot != std::string_view::npos && fraction.empty())) return false;
  if (static_cast<int>(fraction.size()) > maxDecimals ||
      whole.size() + fraction.size() > static_cast<size_t>(kMaxPriceDigits)) {
    return false;
  }
  Wide value = 0;
  // Both parts run into one number: "12.50" becomes 1250 with 2 decimals. A second point lies
  // inside fraction and fails the digit test. The outputs are written only after all digits have
  // passed.
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
  }
  *units = negative ? -value : value;
  *decimals = static_cast<int>(fraction.size());
  return true;
}

// A JSON number as ten-thousandths: the shortest text that reads back as the same double
// (so 1.15 is 1.15, not 1.1499...), at most four decimals, below 10^9 in magnitude.
bool rule_number(double value, int64_t* tenThousandths) {
  // NaN and infinity stop here, as do values whose whole part would be too long.
  if (!std::isfinite(value) || std::fabs(value) >= 1e9) return false;
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // A tiny value such as 1e-300 needs more fixed digits than the buffer holds, so to_chars fails
  // and the number is refused.
  if (ec != std::errc()) return false;
  Wide units = 0;
  int decimals = 0;
  if (!parse_decimal(std::string_view(buffer, static_cast<size_t>(end - buffer)), true, 4, &units,
                     &decimals)) {
    return false;
  }
  // 1.15 arrives as 115 with 2 decimals and becomes 115 x 10^2 = 11500.
  units *= power_of_ten(4 - decimals);
  if (units >= kRuleNumberLimit || units <= -kRuleNumberLimit) return false;
  *tenThousandths = static_cast<int64_t>(units);
  return true;
}

// Writes the digits by hand, as std::to_string does not take a 128-bit number. The do loop
// supplies the "0" of "0.05". cents must not be negative; listing_price raises it to at least 1
// beforehand.
std::string cents_text(Wide cents) {
  std::string digits;
  Wide whole = cents / 100;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole > 0);
  const int fraction = static_cast<int>(cents % 100);
  digits += '.';
  digits += static_cast<char>('0' + fraction / 10);
  digits += static_cast<char>('0' + fraction % 10);
  return digits;
}

// Replaces every occurrence of from by to, left to right, never searching replaced text.
std::string replace_all(const std::string& text, const std::string& from, const std::string& to,
                        bool* matched) {
  // With from "aa" and to "b", "aaa" becomes "ba". from must not be empty, or at would never
  // advance; Parser::title refuses such a pair. *matched is only ever set, so one flag can serve
  // several calls.
  std::string out;
  size_t at = 0;
  for (size_t found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
    *matched = true;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// --- parsing ---

struct Parser {
  std::string_view where;
  std::string_view prefix;
  std::string* error;

  // Returns false in every case, so a check can report and leave in one statement. With the prefix
  // "listingRules.", the key "price.add" is shown as "listingRules.price.add".
  bool fail(const std::string& key, const char* what) const {
    if (error != nullptr) {
      *error = std::string(where) + " 中的 \"" + std::string(prefix) + key + "\" " + what;
    }
    return false;
  }

  // Every member of object must be one of names.
  bool known_members(const cJSON* object, const std::string& path,
                     std::initializer_list<const char*> names) const {
    // A misspelt key is an error, since ignoring it would silently leave a rule out. Checking
    // stops at the first one.
    for (const cJSON* m = object->child; m != nullptr; m = m->next) {
      bool known = false;
      for (const char* name : names) known = known || std::string_view(m->string) == name;
      if (!known) return fail(path + m->string, "不是已知的规则");
    }
    return true;
  }

  bool price(const cJSON* p, ListingRules* r) const {
    if (!cJSON_IsObject(p)) return fail("price", "应为对象");
    if (!known_members(p, "price.", {"multiply", "add", "decimals"})) return false;
    // Even an empty "price" object switches the price rule on; members it leaves out keep the
    // values ListingRules starts with.
    r->hasPrice = true;
    if (const cJSON* m = cJSON_GetObjectItemCaseSensitive(p, "multiply")) {
      if (!cJSON_IsNumber(m) || m->valuedouble <= 0 || !rule_number(m->valuedouble, &r->multiply) ||
          r->multiply <= 0) {
        return fail("price.multiply", "应为大于 0、小于 1000000000、最多 4 位小数的数");
      }
    }
    if (const cJSON* a = cJSON_GetObjectItemCaseSensitive(p, "add")) {
      if (!cJSON_IsNumber(a) || !rule_number(a->valuedouble, &r->add)) {
        return fail("price.add", "应为绝对值小于 1000000000、最多 4 位小数的数");
      }
    }
    if (const cJSON* d = cJSON_GetObjectItemCaseSensitive(p, "decimals")) {
      // -1 stands for "not a number" and fails the same test as a wrong number. Comparing doubles
      // exactly also refuses 1.5.
      const double v = cJSON_IsNumber(d) ? d->valuedouble : -1;
      if (v != 0 && v != 1 && v != 2) return fail("price.decimals", "应为 0、1 或 2");
      r->decimals = static_cast<int>(v);
    }
    return true;
  }

  // A missing member is fine and leaves *out alone, while a JSON null is refused as not being a
  // string.
  bool text_member(const cJSON* t, const char* name, std::string* out) const {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(t, name);
    if (v == nullptr) return true;
    if (!cJSON_IsString(v) || v->valuestring == nullptr) {
      return fail(std::string("title.") + name, "应为字符串");
    }
    *out = v->valuestring;
    return true;
  }

  bool title(const cJSON* t, ListingRules* r) const {
    if (!cJSON_IsObject(t)) return fail("title", "应为对象");
    if (!known_members(t, "title.", {"replace", "prefix", "suffix"})) return false;
    if (const cJSON* pairs = cJSON_GetObjectItemCaseSensitive(t, "replace")) {
      if (!cJSON_IsArray(pairs)) return fail("title.replace", "应为 [查找, 替换为] 字符串对的数组");
      int index = 0;
      for (const cJSON* pair = pairs->child; pair != nullptr; pair = pair->next, ++index) {
        const std::string key = "title.replace[" + std::to_string(index) + "]";
        // Walks the links of the array: from, to, and then nothing more, so arrays of one or three
        // entries are refused.
        const cJSON* from = cJSON_IsArray(pair) ? pair->child : nullptr;
        const cJSON* to = from != nullptr ? from->next : nullptr;
        if (to == nullptr || to->next != nullptr || !cJSON_IsString(from) || !cJSON_IsString(to) ||
            from->valuestring == nullptr || to->valuestring == nullptr) {
          return fail(key, "应为两个字符串 [查找, 替换为]");
        }
        if (*from->valuestring == '\0') return fail(key + "[0]", "（查找的文字）不能为空");
        // The order is kept, because listing_title runs the pairs one after another on the same
        // text.
        r->replace.emplace_back(from->valuestring, to->valuestring);
      }
    }
    return text_member(t, "prefix", &r->prefix) && text_member(t, "suffix", &r->suffix);
  }

  bool quantity(const cJSON* q, ListingRules* r) const {
    const double v = cJSON_IsNumber(q) ? q->valuedouble : -1;
    // Written as a negated range so that NaN fails too. The cast below is exact because only whole
    // numbers within the range get that far.
    if (!(v >= 0 && v <= static_cast<double>(kMaxQuantity)) || v != std::floor(v)) {
      return fail("quantity", "应为 0 到 999999999 之间的整数");
    }
    r->hasQuantity = true;
    r->quantity = static_cast<int64_t>(v);
    return true;
  }
};

// --- the SKUs ---

// "price:quantity::properties;...": a piece (between ';') that holds "::" after its
// second field opens an SKU; the pieces after it up to the next such piece are more of
// its properties ("pid:vid").
struct SkuHead {
  size_t priceEnd;     // the first ':'
  size_t quantityEnd;  // the ':' of "::"
};

// The same test as parse_skus in package/item_rules.cpp; the two must agree on what an SKU is.
// "10:5::1:2" gives priceEnd 2 and quantityEnd 4. *head is written only on success.
bool sku_head(std::string_view piece, SkuHead* head) {
  const size_t first = piece.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = piece.find(':', first + 1);
  if (second == std::string_view::npos || second + 1 >= piece.size() || piece[second + 1] != ':') {
    return false;
  }
  *head = {first, second};
  return true;
}

std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}

// Returns a bare reference, so the caller must hold installed_mutex for as long as it uses it.
ListingRules& installed() {
  static ListingRules rules;
  return rules;
}

}  // namespace

// A price rule counts even if it would leave amounts as they are, since it still rewrites them
// with two decimals.
bool ListingRules::empty() const {
  return !hasPrice && replace.empty() && prefix.empty() && suffix.empty() && !hasQuantity;
}

// All or nothing: the rules are gathered in a local object, and *out is replaced only when every
// part has passed. Rules the JSON does not mention therefore return to their defaults instead of
// surviving from the old *out.
bool listing_rules_parse(std::string_view jsonText, std::string_view where,
                         std::string_view keyPrefix, ListingRules* out, std::string* error) {
  JsonErrorPlace place;
  JsonPtr root = json_parse(jsonText, &place);
  if (!root) {
    if (error != nullptr) {
      *error = std::string(where) + " 不是有效的 JSON（第 " + std::to_string(place.line) +
               " 行第 " + std::to_string(place.column) + " 列附近）";
    }
    return false;
  }
  Parser p{where, keyPrefix, error};
  if (!cJSON_IsObject(root.get())) {
    // An empty prefix means the rules are the whole document, so there is no key to name in the
    // message.
    if (keyPrefix.empty()) {
      if (error != nullptr) *error = std::string(where) + " 的内容应为一个 JSON 对象";
      return false;
    }
    // The settings key itself: "listingRules" without the trailing dot.
    Parser whole{where, std::string_view(), error};
    return whole.fail(std::string(keyPrefix.substr(0, keyPrefix.size() - 1)), "应为对象");
  }
  if (!p.known_members(root.get(), "", {"price", "title", "quantity"})) return false;
  ListingRules r;
  if (const cJSON* price = cJSON_GetObjectItemCaseSensitive(root.get(), "price")) {
    if (!p.price(price, &r)) return false;
  }
  if (const cJSON* title = cJSON_GetObjectItemCaseSensitive(root.get(), "title")) {
    if (!p.title(title, &r)) return false;
  }
  if (const cJSON* quantity = cJSON_GetObjectItemCaseSensitive(root.get(), "quantity")) {
    if (!p.quantity(quantity, &r)) return false;
  }
  *out = std::move(r);
  return true;
}

std::string rule_number_text(int64_t tenThousandths) {
  const bool negative = tenThousandths < 0;
  // Negating as unsigned avoids the overflow that the smallest int64_t would cause.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(tenThousandths) : static_cast<uint64_t>(tenThousandths);
  std::string text = std::to_string(magnitude / 10000);
  // Adding 10000 preserves leading zeros: 500 becomes "10500", then "0500", and trimmed "05", so
  // the text is "0.05".
  std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return negative ? "-" + text : text;
}

std::string listing_rules_to_json(const ListingRules& rules) {
  JsonPtr root(cJSON_CreateObject());
  if (rules.hasPrice) {
    cJSON* price = cJSON_AddObjectToObject(root.get(), "price");
    // Written as raw text so that the exact decimal reaches the file without passing through a
    // double.
    cJSON_AddRawToObject(price, "multiply", rule_number_text(rules.multiply).c_str());
    cJSON_AddRawToObject(price, "add", rule_number_text(rules.add).c_str());
    cJSON_AddNumberToObject(price, "decimals", rules.decimals);
  }
  if (!rules.replace.empty() || !rules.prefix.empty() || !rules.suffix.empty()) {
    cJSON* title = cJSON_AddObjectToObject(root.get(), "title");
    cJSON* pairs = cJSON_AddArrayToObject(title, "replace");
    for (const auto& [from, to] : rules.replace) {
      // cJSON hands each added item to its parent, so the pair must not be freed separately.
      cJSON* pair = cJSON_CreateArray();
      cJSON_AddItemToArray(pair, cJSON_CreateString(from.c_str()));
      cJSON_AddItemToArray(pair, cJSON_CreateString(to.c_str()));
      cJSON_AddItemToArray(pairs, pair);
    }
    cJSON_AddStringToObject(title, "prefix", rules.prefix.c_str());
    cJSON_AddStringToObject(title, "suffix", rules.suffix.c_str());
  }
  if (rules.hasQuantity) {
    cJSON_AddRawToObject(root.get(), "quantity", std::to_string(rules.quantity).c_str());
  }
  // The buffer belongs to cJSON's allocator and must go back through cJSON_free. If printing
  // fails, "{}" still parses, as a set with no rules.
  char* printed = cJSON_PrintUnformatted(root.get());
  std::string text = printed != nullptr ? printed : "{}";
  cJSON_free(printed);
  return text;
}

// Returns false with *out untouched when the price is not a plain decimal, has a sign or has more
// than 8 decimals. *raised is never cleared, so one flag can cover an item and all its SKUs.
bool listing_price(std::string_view priceText, const ListingRules& rules, std::string* out,
                   bool* raised) {
  Wide units = 0;
  int scale = 0;
  if (!parse_decimal(priceText, false, kMaxPriceDecimals, &units, &scale)) return false;
  // old x multiply + add, exactly, in units of 10^-(scale + 4).
  const Wide exact = units * rules.multiply + static_cast<Wide>(rules.add) * power_of_ten(scale);
  // Half up to the rule's places.
  const Wide step = power_of_ten(scale + 4 - rules.decimals);
  // "19.99" x 1.15 to 2 decimals: exact is 1999 x 11500 = 22988500, step is 10^4, and (22988500 +
  // 5000) / 10000 gives 2299, or 22.99. Division truncates towards zero, so a negative amount is
  // rounded by its magnitude. step is at least 100, so halving it is exact.
  Wide rounded = exact >= 0 ? (exact + step / 2) / step : -((-exact + step / 2) / step);
  // Brings the result to cents whatever the rule's places: 23 at 0 decimals becomes 2300.
  Wide cents = rounded * power_of_ten(2 - rules.decimals);
  // A negative add can push a price to zero or below; it then becomes 0.01.
  if (cents < 1) {
    cents = 1;
    if (raised != nullptr) *raised = true;
  }
  *out = cents_text(cents);
  return true;
}

std::string listing_title(std::string_view titleGbk, const ListingRules& rules, bool* changed,
                          bool* cut) {
  if (changed != nullptr) *changed = false;
  if (rules.replace.empty() && rules.prefix.empty() && rules.suffix.empty()) {
    return std::string(titleGbk);
  }
  // Replacing on UTF-8: a byte-wise replace in GBK could match across two characters.
  std::string utf8 = gbk_to_utf8(titleGbk);
  bool matched = false;
  // Each pair sees the result of the one before: "A" to "B" followed by "B" to "C" turns "A" into
  // "C".
  for (const auto& [from, to] : rules.replace) utf8 = replace_all(utf8, from, to, &matched);
  // With nothing replaced or added, the original bytes are returned, so a round trip through UTF-8
  // cannot alter them.
  if (!matched && rules.prefix.empty() && rules.suffix.empty()) return std::string(titleGbk);
  std::string gbk = utf8_to_gbk(rules.prefix + utf8 + rules.suffix);
  // A replacement that yields the same title counts as no change, and such a title is not cut
  // either.
  if (gbk == titleGbk) return gbk;
  if (changed != nullptr) *changed = true;
  if (gbk.size() > kTitleLimitGbkBytes) {
    // A flat cut at 60 could split a two-byte character, so the length comes from
    // gbk_prefix_length.
    gbk.resize(gbk_prefix_length(gbk.data(), gbk.size(), kTitleLimitGbkBytes));
    if (cut != nullptr) *cut = true;
  }
  return gbk;
}

// Edits take precedence: a typed title gets no replacement, prefix or suffix, only the cut to the
// limit. Starting from a copy of item leaves untouched whatever no rule or edit concerns.
ListingOutcome listing_apply(const ListingRules& rules, const ListingFields& item,
                             const ListingEdits& edits) {
  ListingOutcome o;
  o.fields = item;
  if (edits.titleGbk) {
    o.fields.title = *edits.titleGbk;
    if (o.fields.title.size() > kTitleLimitGbkBytes) {
      o.fields.title.resize(
          gbk_prefix_length(o.fields.title.data(), o.fields.title.size(), kTitleLimitGbkBytes));
      o.titleCut = true;
    }
  } else {
    o.fields.title = listing_title(item.title, rules, nullptr, &o.titleCut);
  }

  // A price of the item or of an SKU: the edit as typed, else the rule's result, else as
  // it stands.
  auto new_price = [&](std::string_view old, std::string* out) {
    if (edits.price) {
      *out = *edits.price;
      return true;
    }
    return rules.hasPrice && listing_price(old, rules, out, &o.priceRaised);
  };
  // The result can be ignored, as the field already holds the old price if there is no rule or the
  // price cannot be read.
  new_price(item.price, &o.fields.price);

  const bool skusChange = edits.price || rules.hasPrice || rules.hasQuantity;
  // Without SKUs the rule's quantity is the item's number itself.
  if (!skusChange || item.skuProps.empty()) {
    if (rules.hasQuantity) o.fields.num = std::to_string(rules.quantity);
    return o;
  }
  // Empty pieces are kept so that doubled or trailing ';' come out exactly as they went in.
  const std::vector<std::string_view> pieces = str_split(item.skuProps, ';', EmptyPieces::kKeep);
  std::string skus;
  skus.reserve(item.skuProps.size() + 16);
  int64_t skuCount = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) skus += ';';
    const std::string_view piece = pieces[i];
    SkuHead head{};
    if (!sku_head(piece, &head)) {
      skus += piece;
      continue;
    }
    ++skuCount;
    const std::string_view price = piece.substr(0, head.priceEnd);
    std::string newPrice;
    // An SKU price that cannot be read stays as it stands while the others still change.
    if (!new_price(price, &newPrice)) newPrice = price;
    skus += newPrice;
    skus += ':';
    if (rules.hasQuantity) {
      skus += std::to_string(rules.quantity);
    } else {
      skus += piece.substr(head.priceEnd + 1, head.quantityEnd - head.priceEnd - 1);
    }
    // Starts at the first ':' of "::", so the properties follow unaltered. With the price doubled
    // to 2 decimals and a quantity of 8, "10:5::1:2" becomes "20.00:8::1:2".
    skus += piece.substr(head.quantityEnd);
  }
  o.fields.skuProps = std::move(skus);
  if (rules.hasQuantity) {
    // Every SKU gets the same quantity, so the item's number must be their sum: 3 SKUs of 8 make
    // 24. Otherwise the item would break kNumSkuSum.
    o.fields.num = std::to_string(skuCount > 0 ? rules.quantity * skuCount : rules.quantity);
  }
  return o;
}

// Stricter than listing_price: at most two decimals and more than zero. price_rule_breaks then
// adds the upper limit.
bool typed_price_valid(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  Wide units = 0;
  int decimals = 0;
  return parse_decimal(text, false, 2, &units, &decimals) && units > 0 &&
         price_rule_breaks(text).empty();
}

size_t title_gbk_bytes(std::string_view titleUtf8) { return utf8_to_gbk(titleUtf8).size(); }

bool typed_title_valid(std::string_view titleUtf8) { return title_rule_breaks(titleUtf8).empty(); }

void listing_rules_install(const ListingRules& rules) {
  std::lock_guard<std::mutex> lock(installed_mutex());
  installed() = rules;
}

// The copy is made under the lock, so the caller can use it freely while another thread installs
// new rules.
ListingRules listing_rules_installed() {
  std::lock_guard<std::mutex> lock(installed_mutex());
  return installed();
}

// An empty setting installs empty rules and so clears earlier ones, while a setting that does not
// parse leaves the installed rules in force.
bool listing_rules_install_from_settings(std::string* error) {
  ListingRules rules;
  const std::string& text = settings().listingRules;
  if (!text.empty() &&
      !listing_rules_parse(text, "配置文件 " + settings_source(), "listingRules.", &rules, error)) {
    return false;
  }
  listing_rules_install(rules);
  return true;
}

bool listing_rules_save(const ListingRules& rules, std::string* savedPath, std::string* error) {
  const std::string json = listing_rules_to_json(rules);
  std::string written;
  // Writing comes first: if it fails, neither the settings nor the rules in memory have changed.
  if (!settings_write_member(settings_source(), "listingRules", json, &written, error)) {
    return false;
  }
  // Only this member is replaced in a copy of the current settings, so the others carry over.
  Settings s = settings();
  s.listingRules = json;
  settings_install(s, written);
  listing_rules_install(rules);
  if (savedPath != nullptr) *savedPath = written;
  return true;
}

}  // namespace zuzi
