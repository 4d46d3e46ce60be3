// The marketplace's item rules that a package row can break: one table, each rule with
// its column, its limits and its message. The package check, the CSV writer and the
// window all judge an item with item_rule_breaks; nothing else holds these limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/picture_check.h"

namespace zuzi {

enum class ItemRuleId {
  kTitleEmpty,
  kTitleBytes,
  kTitleControl,
  kPriceValue,
  kPriceZero,  // a note, not a refusal
  kPriceSkuRange,
  kNumValue,
  kNumSkuSum,
  kDescriptionLength,
  kCatePropsPairs,
  kCatePropsBytes,
  kSkuPriceValue,
  kSkuPropertiesBytes,
  kPropAliasLength,
  kPicture,  // every main, SKU and description picture: whole, JPEG, PNG or GIF, the size
};

struct ItemRule {
  ItemRuleId id;
  const char* column;  // the package column (English name)
  int64_t low;         // the limits the message names ("%LOW", "%HIGH")
  int64_t high;
  const char* message;  // UTF-8; "%LOW", "%HIGH" and "%EXPECTED" are filled in
  bool note;            // reported, but the marketplace takes the item
};

// The whole table, in the order of the columns.
const std::vector<ItemRule>& item_rules();
const ItemRule& item_rule(ItemRuleId id);

// Limits other modules act on (the listing rules cut a title to it).
constexpr size_t kTitleLimitGbkBytes = 60;

// The fields of one item as the package carries them: UTF-8, quotes of a quoted field
// removed and doubled quotes undoubled.
struct ItemRuleFields {
  std::string_view title;
  std::string_view price;
  std::string_view num;
  std::string_view description;
  std::string_view cateProps;
  std::string_view skuProps;
  std::string_view propAlias;
};

struct RuleBreak {
  const ItemRule* rule = nullptr;
  std::string expected;  // for "%EXPECTED": the SKU sum, the SKU price range
  std::string found;     // what the row holds, in words ("103", "61 字节"); may be empty
};

// Every rule the item breaks, notes included, in the order of the table.
std::vector<RuleBreak> item_rule_breaks(const ItemRuleFields& fields);
// The rules of the title alone (an edited or rule-made title).
std::vector<RuleBreak> title_rule_breaks(std::string_view titleUtf8);
// The rules of the price alone, SKU prices included when skuProps is given.
std::vector<RuleBreak> price_rule_breaks(std::string_view price, std::string_view skuProps = {});

// The message of a break: the rule's message with its values, then "，实为 " and what
// was found ("应等于 SKU 数量之和 29，实为 103").
std::string rule_break_text(const RuleBreak& b);
// The break of a picture's problem (kNone: none): the rule kPicture, found its text.
RuleBreak picture_rule_break(const PictureCheck& check);

// The sum of the SKU quantities of a skuProps text ("price:quantity::properties;...");
// false when it holds no SKU or a quantity that is no whole number.
bool sku_quantity_sum(std::string_view skuProps, int64_t* sum);

// A title for a message: its first ten characters, and "…" when there are more; a
// control character shows as a blank.
std::string title_for_message(std::string_view titleUtf8);

// The number of UCS-2 units of a UTF-8 text (a character beyond the basic plane is two).
size_t ucs2_units(std::string_view utf8);

}  // namespace zuzi
