/*
 * Feeds arbitrary rules and item fields through parsing, serialising and applying, and aborts when
 * a property fails. Rules that do not parse must leave an error text and end the run. Parsed rules
 * must survive a round trip through JSON, and only then are they applied to the item and to its
 * price.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "package/listing_rules.h"

namespace {

bool is_price_text(const std::string& s) {
  const size_t dot = s.find('.');
  // Exactly two digits must follow the first point: "12.50" has dot 2 and size 5, while ".50" and
  // "12.5" fail.
  if (dot == std::string::npos || dot == 0 || s.size() != dot + 3) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

}  // namespace

// Input: the rules (JSON) up to the first line feed, then the item's title, price, num
// and skuProps separated by TABs (GBK bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view json = input.substr(0, newline);
  std::vector<std::string> fields;
  if (newline != std::string_view::npos) {
    std::string_view rest = input.substr(newline + 1);
    for (;;) {
      const size_t tab = rest.find('\t');
      fields.emplace_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
  }
  // Missing fields become empty and extra ones are dropped, so the four indexes below are valid.
  fields.resize(4);

  zuzi::ListingRules rules;
  std::string error;
  if (!zuzi::listing_rules_parse(json, "fuzz", "", &rules, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  // The JSON form reads back as the same rules.
  const std::string text = zuzi::listing_rules_to_json(rules);
  zuzi::ListingRules again;
  if (!zuzi::listing_rules_parse(text, "fuzz", "", &again, &error) ||
      zuzi::listing_rules_to_json(again) != text) {
    std::abort();
  }

  const zuzi::ListingFields item{fields[0], fields[1], fields[2], fields[3]};
  const zuzi::ListingOutcome o = zuzi::listing_apply(rules, item, zuzi::ListingEdits());
  if (rules.empty() && (o.fields.title != item.title || o.fields.price != item.price ||
                        o.fields.num != item.num || o.fields.skuProps != item.skuProps)) {
    std::abort();
  }
  // An unchanged title may exceed the limit, since the item can arrive with one that long.
  if (o.fields.title != item.title && o.fields.title.size() > zuzi::kTitleLimitGbkBytes) {
    std::abort();
  }
  std::string price;
  bool raised = false;
  if (zuzi::listing_price(item.price, rules, &price, &raised) && !is_price_text(price)) {
    std::abort();
  }
  return 0;
}
