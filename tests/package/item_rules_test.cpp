/*
 * Checks which rule breaks a row of item fields gives, and the exact text of each. Row starts out
 * valid, with() changes a fresh copy, cases() pairs each changed row with its expected lines, and
 * TableOfRows runs item_rule_breaks on it and compares after described() has turned the breaks
 * into text. The other tests cover the rule table, picture breaks, which start from
 * check_picture_bytes instead of row fields, and the helpers for SKU sums and message titles.
 */
#include "package/item_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/picture_bytes.h"

namespace zuzi {
namespace {

// A row that meets every rule: two SKUs of 11 and 18 at 29.90 and 39.90.
struct Row {
  std::string title = "北欧风简约陶瓷马克杯";
  std::string price = "29.90";
  // While skuProps holds SKUs this must equal the sum of their quantities, here 11 + 18 = 29, or a
  // num break joins whatever the case is about.
  std::string num = "29";
  std::string description = "<p>好杯子</p>";
  std::string cateProps = "20000:3275069;1627207:28341";
  // An SKU reads price:quantity::properties, and the properties hold semicolons themselves:
  // 20509:28383 still belongs to the SKU before it and does not start a new one.
  std::string skuProps = "29.90:11::1627207:28341;20509:28383;39.90:18::1627207:28340;20509:28383";
  std::string propAlias;

  // The order matters: all seven values are strings, so the compiler cannot be counted on to catch
  // a swap.
  ItemRuleFields fields() const {
    return {title, price, num, description, cateProps, skuProps, propAlias};
  }
};

// Starts from a new valid row on each call, so a case states only what it changes and cannot
// affect another case.
template <typename F>
Row with(F change) {
  Row r;
  change(r);
  return r;
}

// pairs(3) gives "0:1;1:1;2:1". 36 pairs take only 169 bytes, so the pair limit is tested without
// touching the 549-byte limit of the same column.
std::string pairs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ";" : "") + std::to_string(i) + ":1";
  return s;
}

// "column: message" for each break.
std::vector<std::string> described(const std::vector<RuleBreak>& breaks) {
  std::vector<std::string> out;
  for (const RuleBreak& b : breaks) {
    out.push_back(std::string(b.rule->column) + (b.rule->note ? " (note)" : "") + ": " +
                  rule_break_text(b));
  }
  return out;
}

struct Case {
  const char* name;
  Row row;
  std::vector<std::string> breaks;
};

// Cases at the price and num limits clear skuProps, because the SKU price range or the quantity
// sum would otherwise report a break too. Titles are counted in GBK, two bytes for a Chinese
// character: 29 + 6 + 25 = 60 passes, though the same text takes 63 bytes in UTF-8.
std::vector<Case> cases() {
  using S = std::string;
  return {
      {"meets_every_rule", Row(), {}},
      {"no_skus", with([](Row& r) { r.skuProps.clear(), r.num = "103"; }), {}},
      // title
      {"title_empty", with([](Row& r) { r.title.clear(); }), {"title: 标题不能为空"}},
      {"title_60_bytes", with([](Row& r) { r.title = S(29, 'a') + "马克杯" + S(25, 'b'); }), {}},
      {"title_61_bytes",
       with([](Row& r) { r.title = S(30, 'a') + "马克杯" + S(25, 'b'); }),
       {"title: 标题最多 60 字节（GBK），实为 61 字节"}},
      {"title_tab",
       with([](Row& r) { r.title = "\t" + r.title; }),
       {"title: 标题不能含控制字符，实为 含 U+0009"}},
      {"title_line_break",
       with([](Row& r) { r.title += "\n"; }),
       {"title: 标题不能含控制字符，实为 含 U+000A"}},
      {"title_delete",
       with([](Row& r) { r.title += "\x7f"; }),
       {"title: 标题不能含控制字符，实为 含 U+007F"}},
      // price
      {"price_zero_is_a_note",
       with([](Row& r) { r.price = "0", r.skuProps.clear(); }),
       {"price (note): 价格为 0，请确认"}},
      {"price_at_limit", with([](Row& r) { r.price = "100000000.00", r.skuProps.clear(); }), {}},
      {"price_past_limit",
       with([](Row& r) { r.price = "100000000.01", r.skuProps.clear(); }),
       {"price: 价格应为 0 到 100000000 之间、最多两位小数的数，实为 100000000.01"}},
      {"price_three_decimals",
       with([](Row& r) { r.price = "29.905"; }),
       {"price: 价格应为 0 到 100000000 之间、最多两位小数的数，实为 29.905"}},
      {"price_negative",
       with([](Row& r) { r.price = "-1"; }),
       {"price: 价格应为 0 到 100000000 之间、最多两位小数的数，实为 -1"}},
      {"price_empty",
       with([](Row& r) { r.price.clear(); }),
       {"price: 价格应为 0 到 100000000 之间、最多两位小数的数，实为 空"}},
      {"price_at_highest_sku", with([](Row& r) { r.price = "39.9"; }), {}},
      {"price_above_skus",
       with([](Row& r) { r.price = "39.91"; }),
       {"price: 价格应在 SKU 价格 29.90 到 39.90 之间，实为 39.91"}},
      {"price_below_skus",
       with([](Row& r) { r.price = "29.89"; }),
       {"price: 价格应在 SKU 价格 29.90 到 39.90 之间，实为 29.89"}},
      // num
      {"num_at_limit", with([](Row& r) { r.num = "900000000", r.skuProps.clear(); }), {}},
      {"num_past_limit",
       with([](Row& r) { r.num = "900000001", r.skuProps.clear(); }),
       {"num: 数量应为 0 到 900000000 之间的整数，实为 900000001"}},
      {"num_not_whole",
       with([](Row& r) { r.num = "2.5", r.skuProps.clear(); }),
       {"num: 数量应为 0 到 900000000 之间的整数，实为 2.5"}},
      {"num_not_the_sku_sum",
       with([](Row& r) { r.num = "103"; }),
       {"num: 应等于 SKU 数量之和 29，实为 103"}},
      // description, counted in UCS-2 units
      {"description_6_units", with([](Row& r) { r.description = "<p>1</p"; }), {}},
      {"description_5_units",
       with([](Row& r) { r.description = "<p>1<"; }),
       {"description: 描述应多于 5 个、少于 25000 个字符（UCS-2），实为 5 个"}},
      {"description_24999_units", with([](Row& r) { r.description = S(24997, 'x') + "好"; }), {}},
      {"description_25000_units",
       with([](Row& r) { r.description = S(24998, 'x') + "😀"; }),
       {"description: 描述应多于 5 个、少于 25000 个字符（UCS-2），实为 25000 个"}},
      {"description_26000_units",
       with([](Row& r) { r.description = S(26000, 'x'); }),
       {"description: 描述应多于 5 个、少于 25000 个字符（UCS-2），实为 26000 个"}},
      // cateProps
      {"cateprops_35_pairs", with([](Row& r) { r.cateProps = pairs(35); }), {}},
      {"cateprops_36_pairs",
       with([](Row& r) { r.cateProps = pairs(36); }),
       {"cateProps: 最多 35 个 pid:vid 属性对，实为 36 个"}},
      {"cateprops_549_bytes", with([](Row& r) { r.cateProps = "1:" + S(547, '7'); }), {}},
      {"cateprops_550_bytes",
       with([](Row& r) { r.cateProps = "1:" + S(548, '7'); }),
       {"cateProps: 最多 549 字节，实为 550 字节"}},
      // skuProps
      {"sku_price_past_limit",
       with([](Row& r) { r.skuProps = "100000000.01:29::1:1", r.price = "1"; }),
       {"skuProps: SKU 价格应为 0 到 100000000 之间、最多两位小数的数，实为 100000000.01"}},
      {"sku_properties_512_bytes",
       with([](Row& r) { r.skuProps = "29.90:29::1:" + S(508, '2'), r.price = "29.90"; }),
       {}},
      {"sku_properties_513_bytes",
       with([](Row& r) {
         // The two property parts have 252 and 260 bytes, so the 513 counts one byte more than
         // their sum. The quantities 20 + 9 keep the sum at 29, which leaves num without a break.
         r.skuProps = "29.90:20::1:" + S(250, '2') + ";29.90:9::1:" + S(258, '3');
       }),
       {"skuProps: 全部 SKU 的属性（sku_properties）最多 512 字节，实为 513 字节"}},
      // propAlias, in characters
      {"propalias_800_characters", with([](Row& r) { r.propAlias = S(799, 'a') + "别"; }), {}},
      {"propalias_801_characters",
       with([](Row& r) { r.propAlias = S(800, 'a') + "别"; }),
       {"propAlias: 最多 800 个字符，实为 801 个"}},
      // several at once, in the order of the columns
      {"several",
       with([](Row& r) { r.title.clear(), r.num = "7", r.skuProps += ";x:1::2:3"; }),
       {"title: 标题不能为空", "num: 应等于 SKU 数量之和 30，实为 7",
        "skuProps: SKU 价格应为 0 到 100000000 之间、最多两位小数的数，实为 x"}},
  };
}

TEST(ItemRulesTest, TableOfRows) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so a missing break, an extra one or another order fails the
    // case.
    EXPECT_EQ(described(item_rule_breaks(c.row.fields())), c.breaks);
  }
}

TEST(ItemRulesTest, EveryRuleHasItsColumnAndMessage) {
  for (const ItemRule& r : item_rules()) {
    // Compares addresses, not contents: item_rule must hand out the very entry of the table, not a
    // copy of it.
    EXPECT_EQ(&item_rule(r.id), &r);
    EXPECT_NE(std::string(r.column), "");
    EXPECT_NE(std::string(r.message), "");
  }
}

TEST(ItemRulesTest, PictureBreaks) {
  // A null rule is how a picture without a break is reported.
  EXPECT_EQ(picture_rule_break(check_picture_bytes(test::jpeg_bytes(9, 9))).rule, nullptr);
  RuleBreak b = picture_rule_break(check_picture_bytes(test::bmp_bytes(9, 9)));
  // Stops the test here, since the next lines read through the pointer.
  ASSERT_NE(b.rule, nullptr);
  EXPECT_EQ(b.rule->id, ItemRuleId::kPicture);
  EXPECT_EQ(rule_break_text(b), "BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片");
  EXPECT_EQ(rule_break_text(picture_rule_break(check_picture_bytes(""))),
            "图片文件是空的（0 字节）");
}

TEST(ItemRulesTest, SkuSumsAndTitles) {
  // Starts at a value no sum of quantities gives, so a call that never stores its result shows up.
  int64_t sum = -1;
  // The piece 3:4 is a second property of the first SKU; only 11 and 18 are added.
  EXPECT_TRUE(sku_quantity_sum("1.00:11::1:2;3:4;2.00:18::1:3", &sum));
  EXPECT_EQ(sum, 29);
  EXPECT_FALSE(sku_quantity_sum("", &sum));
  EXPECT_FALSE(sku_quantity_sum("1.00:x::1:2", &sum));
  EXPECT_EQ(title_for_message("北欧风简约陶瓷马克杯"), "北欧风简约陶瓷马克杯");
  // Twelve characters are cut to ten and an ellipsis; the title above has exactly ten and stays
  // whole.
  EXPECT_EQ(title_for_message("北欧风简约陶瓷马克杯家用"), "北欧风简约陶瓷马克杯…");
  EXPECT_EQ(title_for_message("杯\t子\n"), "杯 子 ");
  // One unit each for the letter and the Chinese character, two for the emoji, which UTF-16 writes
  // as a surrogate pair.
  EXPECT_EQ(ucs2_units("a好😀"), 4u);
}

}  // namespace
}  // namespace zuzi
