// The seller's listing rules and per-item edits: a price mark-up, word replacements
// with a prefix and a suffix for titles, and one stock figure, applied to an item's
// package fields when the CSV is written. The item cache keeps the marketplace's data.
//
// The rules are one JSON object, every member optional:
//   {"price": {"multiply": 1.15, "add": 5, "decimals": 1},
//    "title": {"replace": [["办公室", "家用"]], "prefix": "【包邮】", "suffix": ""},
//    "quantity": 50}
// Prices are computed in exact decimal arithmetic: no binary floating point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/item_rules.h"

namespace zuzi {

struct ListingRules {
  // "price": new price = old x multiply + add, rounded half up to decimals places and
  // written with two decimals. multiply and add are in ten-thousandths (1.15 is 11500).
  bool hasPrice = false;
  int64_t multiply = 10000;
  int64_t add = 0;
  int decimals = 2;
  // "title": each pair replaces every occurrence of its first text by its second, in
  // order, on the UTF-8 form of the title; then prefix and suffix are added. UTF-8.
  std::vector<std::pair<std::string, std::string>> replace;
  std::string prefix;
  std::string suffix;
  // "quantity": every SKU's quantity; num becomes their sum (without SKUs, num itself).
  bool hasQuantity = false;
  int64_t quantity = 0;

  // True when the rules change nothing: the package is then written as without them.
  bool empty() const;
};

// Reads a rules object from JSON text. where names the source in messages ("配置文件
// /path/zuzi.json", "规则文件 rules.json"), keyPrefix is put before every key named
// ("listingRules." for the settings key, empty for a rules file). A member the rules do
// not know, a member of the wrong type or out of range, or text that is not a JSON
// object gives false and a message (UTF-8) naming the source and the key.
bool listing_rules_parse(std::string_view jsonText, std::string_view where,
                         std::string_view keyPrefix, ListingRules* out, std::string* error);

// The rules as compact JSON text, present members only ("{}" for empty rules). Read back
// with listing_rules_parse it gives the same rules.
std::string listing_rules_to_json(const ListingRules& rules);

// A decimal in ten-thousandths as text without trailing zeros ("1.15", "-0.5", "5").
std::string rule_number_text(int64_t tenThousandths);

// The price rule applied to one price text (digits with an optional fraction). False
// (and *out untouched) when the text is not such a price: it is then written as it
// stands. *raised is set when the result was below 0.01 and 0.01 was written instead.
bool listing_price(std::string_view priceText, const ListingRules& rules, std::string* out,
                   bool* raised);

// Per-item edits typed by the seller (GBK title, price text as typed); each replaces
// the rule result for its field. The edited price is every SKU's price too.
struct ListingEdits {
  std::optional<std::string> titleGbk;
  std::optional<std::string> price;
  bool empty() const { return !titleGbk && !price; }
};

// The fields of one item the rules and edits touch, GBK as the cache holds them.
struct ListingFields {
  std::string title;
  std::string price;
  std::string num;
  std::string skuProps;  // "price:quantity::properties;" per SKU
};

struct ListingOutcome {
  ListingFields fields;
  bool titleCut = false;     // a changed title was cut to 60 GBK bytes
  bool priceRaised = false;  // a rule result below 0.01 was written as 0.01
};

// Applies rules and edits to one item's fields. What neither touches is returned byte
// for byte; in skuProps only the price and quantity of each SKU change.
ListingOutcome listing_apply(const ListingRules& rules, const ListingFields& item,
                             const ListingEdits& edits);

// The title rules on one GBK title; *changed (optional) tells whether they changed it.
// A changed title is cut at a character boundary to 60 GBK bytes (*cut then set).
std::string listing_title(std::string_view titleGbk, const ListingRules& rules, bool* changed,
                          bool* cut);

// A price typed by the seller: digits with at most two decimals, above 0, at most 18
// characters (the list's price field), and within the item rules' price limit.
bool typed_price_valid(std::string_view text);
// A title typed by the seller (UTF-8) that meets the item rules: not empty, at most 60
// bytes in GBK, no control character.
bool typed_title_valid(std::string_view titleUtf8);
// The GBK length of a UTF-8 text (characters GBK cannot hold are dropped, as written).
size_t title_gbk_bytes(std::string_view titleUtf8);

// The rules in force for the package job: the settings' listingRules at start-up, or
// what zuzi-cli pack --rules or the rules dialog installed. Thread-safe.
void listing_rules_install(const ListingRules& rules);
ListingRules listing_rules_installed();

// Reads the installed settings' listingRules (core_startup calls it after the settings
// are installed) and installs them. False with a message naming the file and the key.
bool listing_rules_install_from_settings(std::string* error);

// Saves the rules as the listingRules key of the settings file the program read (see
// settings_write_member), keeping every other key and value; on success installs them,
// with the settings, and *savedPath (optional) names the file written. On a failure
// nothing changes and *error says why.
bool listing_rules_save(const ListingRules& rules, std::string* savedPath, std::string* error);

}  // namespace zuzi
