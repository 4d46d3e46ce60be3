/*
 * Judges the text fields of one item against a static table of limits and returns a RuleBreak for
 * each finding, which rule_break_text later turns into a sentence. Each break made here points
 * into that table instead of copying the rule. The price, quantity and property checks all read
 * the SKUs through parse_skus, whose results refer to the caller's text. item_rule_breaks runs the
 * checks in table order and reuses the narrower title, price and quantity functions, so an edited
 * field is judged exactly as a whole item is.
 */
#include "package/item_rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "util/text.h"

namespace zuzi {
namespace {

// The ceiling price_breaks compares with, 100000000.00 in cents. The high values in the two price
// rows only feed the messages, so a change must be made in both places.
constexpr int64_t kPriceCentsHigh = int64_t{100000000} * 100;

// Built on the first call and never altered afterwards, so the rule pointers held in RuleBreak
// stay valid. The limits do not all mean the same: description excludes both of its bounds, while
// the byte, pair and character maximums are themselves allowed.
const std::vector<ItemRule>& table() {
  static const std::vector<ItemRule> rules = {
      {ItemRuleId::kTitleEmpty, "title", 0, 0, "标题不能为空", false},
      {ItemRuleId::kTitleBytes, "title", 0, static_cast<int64_t>(kTitleLimitGbkBytes),
       "标题最多 %HIGH 字节（GBK）", false},
      {ItemRuleId::kTitleControl, "title", 0, 0, "标题不能含控制字符", false},
      {ItemRuleId::kPriceValue, "price", 0, 100000000,
       "价格应为 %LOW 到 %HIGH 之间、最多两位小数的数", false},
      {ItemRuleId::kPriceZero, "price", 0, 0, "价格为 0，请确认", true},
      {ItemRuleId::kPriceSkuRange, "price", 0, 0, "价格应在 SKU 价格 %EXPECTED 之间", false},
      {ItemRuleId::kNumValue, "num", 0, 900000000, "数量应为 %LOW 到 %HIGH 之间的整数", false},
      {ItemRuleId::kNumSkuSum, "num", 0, 0, "应等于 SKU 数量之和 %EXPECTED", false},
      {ItemRuleId::kDescriptionLength, "description", 5, 25000,
       "描述应多于 %LOW 个、少于 %HIGH 个字符（UCS-2）", false},
      {ItemRuleId::kCatePropsPairs, "cateProps", 0, 35, "最多 %HIGH 个 pid:vid 属性对", false},
      {ItemRuleId::kCatePropsBytes, "cateProps", 0, 549, "最多 %HIGH 字节", false},
      {ItemRuleId::kSkuPriceValue, "skuProps", 0, 100000000,
       "SKU 价格应为 %LOW 到 %HIGH 之间、最多两位小数的数", false},
      {ItemRuleId::kSkuPropertiesBytes, "skuProps", 0, 512,
       "全部 SKU 的属性（sku_properties）最多 %HIGH 字节", false},
      {ItemRuleId::kPropAliasLength, "propAlias", 0, 800, "最多 %HIGH 个字符", false},
      {ItemRuleId::kPicture, "picture", 0, kPictureRuleBytes,
       "图片应为完整的 JPEG、PNG 或 GIF 图片，最多 %HIGH 字节", false},
  };
  return rules;
}

// The parameters run found, then expected, the reverse of the struct's members, so that expected
// can be left out.
RuleBreak broken(ItemRuleId id, std::string found, std::string expected = {}) {
  return RuleBreak{&item_rule(id), std::move(expected), std::move(found)};
}

// False for an empty text, and signs, points and blanks fail as well. Length is not limited here,
// so callers check it before they convert.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A price in cents: digits, then optionally '.' and one or two digits. nullopt for
// anything else, or more than 12 digits before the point.
std::optional<int64_t> price_cents(std::string_view text) {
  const size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // Twelve digits keep the cents below 10^14, well inside int64_t. An empty whole part fails too,
  // so ".5" is refused, as is "12." by the next test.
  if (!all_digits(whole) || whole.size() > 12) return std::nullopt;
  if (dot != std::string_view::npos &&
      (fraction.empty() || fraction.size() > 2 || !all_digits(fraction)))
    return std::nullopt;
  int64_t cents = 0;
  for (char c : whole) cents = cents * 10 + (c - '0');
  cents *= 100;
  // A single decimal counts tens of cents: "9.5" gives 900 + 50 = 950, the same as "9.50".
  if (fraction.size() >= 1) cents += (fraction[0] - '0') * 10;
  if (fraction.size() == 2) cents += fraction[1] - '0';
  return cents;
}

// Expects cents of zero or more. The padding matters below ten: 1205 gives "12." then "0" and "5",
// so "12.05" and not "12.5".
std::string cents_text(int64_t cents) {
  std::string s = std::to_string(cents / 100) + ".";
  const int64_t rest = cents % 100;
  if (rest < 10) s += '0';
  return s + std::to_string(rest);
}

// price and quantity are views into the skuProps text and live only as long as it does. properties
// is a copy because it may be put together from several pieces.
struct Sku {
  std::string_view price;
  std::string_view quantity;
  std::string properties;  // its "pid:vid" parts joined with ';'
};

// "price:quantity::pid:vid;pid:vid;price:quantity::pid:vid": a piece holding "::" after
// its second field opens an SKU; the pieces after it, up to the next such piece, are more
// of its properties.
std::vector<Sku> parse_skus(std::string_view skuProps) {
  std::vector<Sku> skus;
  for (std::string_view piece : str_split(skuProps, ';', EmptyPieces::kDrop)) {
    const size_t first = piece.find(':');
    const size_t second = first == std::string_view::npos ? first : piece.find(':', first + 1);
    // In "10:5::1:2;3:4;20:6::1:7" the first piece has its colons at 2 and 4 with another at 5, so
    // it opens an SKU; "3:4" has no second colon and joins it, giving "1:2;3:4"; the last piece
    // opens the next SKU. The size test keeps the look at second + 1 inside the piece.
    if (second != std::string_view::npos && second + 1 < piece.size() && piece[second + 1] == ':') {
      skus.push_back({piece.substr(0, first), piece.substr(first + 1, second - first - 1),
                      std::string(piece.substr(second + 2))});
    } else if (!skus.empty()) {
      // No ';' goes in front of the first property, so "10:5::;1:2" yields "1:2". A piece that
      // comes before any SKU is dropped.
      if (!skus.back().properties.empty()) skus.back().properties += ';';
      skus.back().properties += piece;
    }
  }
  return skus;
}

// ASCII text has the same length in both encodings and skips the conversion.
size_t gbk_bytes(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? utf8.size() : utf8_to_gbk(utf8).size();
}

// Counts the bytes that are not UTF-8 continuation bytes. A character beyond the basic plane is
// one here but two in ucs2_units, so the two are not interchangeable.
size_t characters(std::string_view utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Appends the findings on the item's own price, then one for each bad SKU price, then the range
// finding.
void price_breaks(std::string_view price, const std::vector<Sku>& skus,
                  std::vector<RuleBreak>* out) {
  std::optional<int64_t> cents = price_cents(price);
  if (!cents || *cents > kPriceCentsHigh) {
    out->push_back(broken(ItemRuleId::kPriceValue, price.empty() ? "空" : std::string(price)));
  } else if (*cents == 0) {
    out->push_back(broken(ItemRuleId::kPriceZero, {}));
  }
  // Starting values that the first readable SKU price replaces. The range is used only when there
  // are SKUs and all their prices were readable, so these values never reach a message.
  int64_t low = INT64_MAX;
  int64_t high = -1;
  bool skuPricesOk = true;
  for (const Sku& sku : skus) {
    std::optional<int64_t> c = price_cents(sku.price);
    if (!c || *c > kPriceCentsHigh) {
      out->push_back(
          broken(ItemRuleId::kSkuPriceValue, sku.price.empty() ? "空" : std::string(sku.price)));
      skuPricesOk = false;
      continue;
    }
    low = std::min(low, *c);
    high = std::max(high, *c);
  }
  // A range drawn from partly unreadable SKU prices would mislead, so one bad price suppresses
  // this check. With SKUs at 10 and 20, a price of 25 is reported against "10.00 到 20.00"; the end
  // values themselves are allowed.
  if (cents && *cents <= kPriceCentsHigh && !skus.empty() && skuPricesOk &&
      (*cents < low || *cents > high)) {
    out->push_back(broken(ItemRuleId::kPriceSkuRange, std::string(price),
                          cents_text(low) + " 到 " + cents_text(high)));
  }
}

// The search resumes behind the inserted text, so a value that contains from is not expanded
// again. from must not be empty, or the loop would not end.
void replace_in(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

const std::vector<ItemRule>& item_rules() { return table(); }

const ItemRule& item_rule(ItemRuleId id) {
  for (const ItemRule& r : table())
    if (r.id == id) return r;
  // Each enumerator has a row, so this is not reached for them. A new enumerator needs its own
  // row, or its breaks would carry the first rule's message.
  return table().front();
}

size_t ucs2_units(std::string_view utf8) {
  size_t units = 0;
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    // A lead byte of 0xF0 or more starts a four-byte sequence, which takes a surrogate pair: "a中😀"
    // counts 1 + 1 + 2 = 4.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string title_for_message(std::string_view titleUtf8) {
  std::string shown;
  size_t chars = 0;
  for (size_t i = 0; i < titleUtf8.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(titleUtf8[i]);
    // The test comes before the byte is added, so it stops at the lead byte of the eleventh
    // character with the tenth complete. A title of exactly ten gets no "…".
    if ((b & 0xC0) != 0x80 && chars++ == 10) return shown + "…";
    // A control character (a tab, a line break) would break the line it is shown in.
    shown += b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b);
  }
  return shown;
}

// An empty title yields that one break alone; otherwise the length and control character rules are
// both checked.
std::vector<RuleBreak> title_rule_breaks(std::string_view titleUtf8) {
  std::vector<RuleBreak> out;
  if (titleUtf8.empty()) {
    out.push_back(broken(ItemRuleId::kTitleEmpty, {}));
    return out;
  }
  if (const size_t bytes = gbk_bytes(titleUtf8); bytes > kTitleLimitGbkBytes)
    out.push_back(broken(ItemRuleId::kTitleBytes, std::to_string(bytes) + " 字节"));
  // The bytes of multi-byte UTF-8 characters are all 0x80 or above, so none is mistaken for a
  // control character. The first hit is enough.
  for (char c : titleUtf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      // "U+0009" and its terminator take seven bytes.
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", b);
      out.push_back(broken(ItemRuleId::kTitleControl, std::string("含 ") + code));
      break;
    }
  }
  return out;
}

std::vector<RuleBreak> price_rule_breaks(std::string_view price, std::string_view skuProps) {
  std::vector<RuleBreak> out;
  price_breaks(price, parse_skus(skuProps), &out);
  return out;
}

// *sum is written only on success. "10:5::1:2;12:7::1:3" gives 12.
bool sku_quantity_sum(std::string_view skuProps, int64_t* sum) {
  const std::vector<Sku> skus = parse_skus(skuProps);
  if (skus.empty()) return false;
  int64_t total = 0;
  for (const Sku& sku : skus) {
    // Twelve digits keep each quantity below 10^12, which leaves the total ample room in int64_t.
    if (!all_digits(sku.quantity) || sku.quantity.size() > 12) return false;
    int64_t q = 0;
    for (char c : sku.quantity) q = q * 10 + (c - '0');
    total += q;
  }
  *sum = total;
  return true;
}

std::vector<RuleBreak> item_rule_breaks(const ItemRuleFields& f) {
  std::vector<RuleBreak> out = title_rule_breaks(f.title);
  const std::vector<Sku> skus = parse_skus(f.skuProps);

  std::vector<RuleBreak> prices;
  price_breaks(f.price, skus, &prices);
  // The SKU price findings belong to skuProps: they follow num and description.
  auto skuPrice = std::stable_partition(prices.begin(), prices.end(), [](const RuleBreak& b) {
    return b.rule->id != ItemRuleId::kSkuPriceValue;
  });
  // Only the part before skuPrice goes in now. prices must stay unmodified until the rest is
  // appended further down, because skuPrice points into it.
  out.insert(out.end(), prices.begin(), skuPrice);

  int64_t num = -1;
  // The digit and length tests come first so that stoll cannot throw. A rejected text leaves num
  // at -1, but a value such as 900000001 stays in num, so the sum check below tests the range
  // again.
  if (!all_digits(f.num) || f.num.size() > 9 ||
      (num = std::stoll(std::string(f.num))) > 900000000) {
    out.push_back(broken(ItemRuleId::kNumValue, f.num.empty() ? "空" : std::string(f.num)));
  }
  int64_t sum = 0;
  if (num >= 0 && num <= 900000000 && sku_quantity_sum(f.skuProps, &sum) && sum != num) {
    out.push_back(broken(ItemRuleId::kNumSkuSum, std::string(f.num), std::to_string(sum)));
  }

  // Both limits are exclusive: 5 units are refused and 6 pass, 24999 pass and 25000 are refused.
  const ItemRule& desc = item_rule(ItemRuleId::kDescriptionLength);
  if (const size_t units = ucs2_units(f.description);
      static_cast<int64_t>(units) <= desc.low || static_cast<int64_t>(units) >= desc.high) {
    out.push_back(broken(ItemRuleId::kDescriptionLength, std::to_string(units) + " 个"));
  }

  // Empty pieces are dropped, so a trailing ';' does not count as a pair.
  const size_t pairs = str_split(f.cateProps, ';', EmptyPieces::kDrop).size();
  if (static_cast<int64_t>(pairs) > item_rule(ItemRuleId::kCatePropsPairs).high)
    out.push_back(broken(ItemRuleId::kCatePropsPairs, std::to_string(pairs) + " 个"));
  if (const size_t bytes = gbk_bytes(f.cateProps);
      static_cast<int64_t>(bytes) > item_rule(ItemRuleId::kCatePropsBytes).high)
    out.push_back(broken(ItemRuleId::kCatePropsBytes, std::to_string(bytes) + " 字节"));

  out.insert(out.end(), skuPrice, prices.end());
  // The commas between SKUs count towards the limit: two SKUs with 9 bytes of properties each make
  // 19.
  std::string skuProperties;
  for (size_t i = 0; i < skus.size(); ++i) {
    if (i > 0) skuProperties += ',';
    skuProperties += skus[i].properties;
  }
  if (const size_t bytes = gbk_bytes(skuProperties);
      static_cast<int64_t>(bytes) > item_rule(ItemRuleId::kSkuPropertiesBytes).high)
    out.push_back(broken(ItemRuleId::kSkuPropertiesBytes, std::to_string(bytes) + " 字节"));

  if (const size_t chars = characters(f.propAlias);
      static_cast<int64_t>(chars) > item_rule(ItemRuleId::kPropAliasLength).high)
    out.push_back(broken(ItemRuleId::kPropAliasLength, std::to_string(chars) + " 个"));
  return out;
}

// kNone gives a break whose rule is null, which rule_break_text turns into an empty text.
RuleBreak picture_rule_break(const PictureCheck& check) {
  if (check.problem == PictureProblem::kNone) return {};
  return broken(ItemRuleId::kPicture, picture_problem_text(check));
}

std::string rule_break_text(const RuleBreak& b) {
  if (b.rule == nullptr) return {};
  if (b.rule->id == ItemRuleId::kPicture) return b.found;  // the picture's problem says it all
  std::string text = b.rule->message;
  replace_in(text, "%LOW", std::to_string(b.rule->low));
  replace_in(text, "%HIGH", std::to_string(b.rule->high));
  // A title of 61 bytes reads "标题最多 60 字节（GBK），实为 61 字节". Placeholders the message lacks are
  // simply not found.
  replace_in(text, "%EXPECTED", b.expected);
  if (!b.found.empty()) text += "，实为 " + b.found;
  return text;
}

}  // namespace zuzi
