/*
 * Checks how listing rules written as JSON are parsed, applied to an item and written back. Most
 * tests are tables: rules_of turns a case's JSON into ListingRules, then listing_price,
 * listing_title or listing_apply runs on it and the result and its flags are compared. Titles are
 * written here in UTF-8 but go through the title code as GBK, so gbk() and gbk_to_utf8 stand at
 * its borders. Parse errors are checked by the key and file they name, and the last test covers
 * prices and titles typed by hand.
 */
#include "package/listing_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace zuzi {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller therefore goes on with whatever the rules then hold, and the failure shows the
// JSON and the error.
ListingRules rules_of(const std::string& json) {
  ListingRules rules;
  std::string error;
  EXPECT_TRUE(listing_rules_parse(json, "规则文件 r.json", "", &rules, &error)) << json << error;
  return rules;
}

// Keeps the tables readable: limits and cuts count GBK bytes, while the source text is UTF-8.
std::string gbk(const std::string& utf8) { return utf8_to_gbk(utf8); }

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// raised tells a price lifted to the 0.01 minimum from one that merely rounds to it: 0.004 rounds
// to zero and is raised, 0.005 rounds up to 0.01 by itself and is not.
struct PriceCase {
  const char* name;
  const char* price;
  const char* rules;
  const char* expected;  // nullptr: not a price, written as it stands
  bool raised;
};

// The rule's numbers come as JSON numbers (doubles); the arithmetic must still be the
// exact decimal one. Several of these round the other way in binary floating point:
// 19.90 x 1.15 is 22.884999... there, 1.005 is 1.00499..., 2.675 is 2.67499...
TEST(ListingPrice, ExactDecimalHalfUp) {
  // Multiplying comes first, then adding, then rounding: 39.90 x 1.2 + 5 = 52.88, which one
  // decimal makes 52.9, written 52.90. That 0.0049 + 0.0001 gives 0.01 shows that nothing is
  // rounded before the addition. The 0.01 minimum wins over the wanted decimals, so 0.40 in whole
  // yuan becomes 0.01 and not 0.
  const std::vector<PriceCase> cases = {
      {"mark-up 1.15", "19.90", R"({"price": {"multiply": 1.15}})", "22.89", false},
      {"x1.2 +5, one decimal", "39.90", R"({"price": {"multiply": 1.2, "add": 5, "decimals": 1}})",
       "52.90", false},
      {"whole yuan", "39.90", R"({"price": {"decimals": 0}})", "40.00", false},
      {"1.005 half up", "1.005", R"({"price": {}})", "1.01", false},
      {"2.675 half up", "2.675", R"({"price": {"multiply": 1}})", "2.68", false},
      {"0.125 half up", "0.125", R"({"price": {}})", "0.13", false},
      {"1.15 x 1.15 = 1.3225", "1.15", R"({"price": {"multiply": 1.15}})", "1.32", false},
      {"x 1.1 of 1.05 = 1.155", "1.05", R"({"price": {"multiply": 1.1}})", "1.16", false},
      {"add 0.0001 reaches the half", "0.0049", R"({"price": {"add": 0.0001}})", "0.01", false},
      {"one decimal half up", "10.25", R"({"price": {"decimals": 1}})", "10.30", false},
      {"one decimal below half", "10.24", R"({"price": {"decimals": 1}})", "10.20", false},
      {"written with two decimals", "19.9", R"({"price": {}})", "19.90", false},
      {"negative add", "50.00", R"({"price": {"add": -0.5}})", "49.50", false},
      {"four-decimal factor", "10000", R"({"price": {"multiply": 1.0001}})", "10001.00", false},
      {"large price", "99999999.99", R"({"price": {"multiply": 1000}})", "99999999990.00", false},
      {"zero becomes 0.01", "10.00", R"({"price": {"multiply": 1.15, "add": -11.5}})", "0.01",
       true},
      {"negative becomes 0.01", "5.00", R"({"price": {"add": -10}})", "0.01", true},
      {"rounded to zero becomes 0.01", "0.004", R"({"price": {}})", "0.01", true},
      {"0.005 rounds up to 0.01", "0.005", R"({"price": {}})", "0.01", false},
      {"whole yuan of 0.4 becomes 0.01", "0.40", R"({"price": {"decimals": 0}})", "0.01", true},
      {"not a number", "abc", R"({"price": {"multiply": 2}})", nullptr, false},
      {"two dots", "1.2.3", R"({"price": {"multiply": 2}})", nullptr, false},
      {"empty", "", R"({"price": {"multiply": 2}})", nullptr, false},
      {"negative price text", "-5", R"({"price": {"multiply": 2}})", nullptr, false},
      {"trailing dot", "5.", R"({"price": {"multiply": 2}})", nullptr, false},
      {"too many digits", "1234567890123456789", R"({"price": {}})", nullptr, false},
  };
  for (const PriceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ListingRules rules = rules_of(c.rules);
    // A marker text, so that the check below can tell that a refused price left the output alone.
    std::string out = "untouched";
    bool raised = false;
    const bool priced = listing_price(c.price, rules, &out, &raised);
    if (c.expected == nullptr) {
      EXPECT_FALSE(priced);
      EXPECT_EQ(out, "untouched");
      continue;
    }
    EXPECT_TRUE(priced);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(raised, c.raised);
  }
}

// changed means that a rule altered the title, cut that the result had to be shortened to the
// limit. A cut goes with a change in each case here; an untouched title is not shortened.
struct TitleCase {
  const char* name;
  std::string title;  // UTF-8
  std::string rules;
  std::string expected;  // UTF-8
  bool changed;
  bool cut;
};

TEST(ListingTitle, ReplacementsPrefixSuffixAndTheCut) {
  // Two bytes under the limit of 60, so the suffix alone decides which side of it a case falls on.
  const std::string chars29 = repeat("中", 29);  // 58 GBK bytes
  // With 58 bytes, "A" and a two-byte character the title has 61; cutting at 60 would split that
  // character, so it goes whole and 59 bytes stay. The long suffix keeps 28 of its 40 characters:
  // 4 + 56 = 60. In the case without a match, the second byte of 的 and the first of 了 together are
  // the GBK code of 牧, so a plain byte search would find it there and damage both characters.
  const std::vector<TitleCase> cases = {
      {"pairs in order, the second sees the first", "办公室水杯",
       R"({"title": {"replace": [["办公室", "家用"], ["家用", "居家"]]}})", "居家水杯", true,
       false},
      {"the other order", "办公室水杯",
       R"({"title": {"replace": [["家用", "居家"], ["办公室", "家用"]]}})", "家用水杯", true,
       false},
      {"every occurrence, replaced text not searched again", "aa a",
       R"({"title": {"replace": [["a", "aa"]]}})", "aaaa aa", true, false},
      {"prefix and suffix", "水杯", R"({"title": {"prefix": "【包邮】", "suffix": " 现货"}})",
       "【包邮】水杯 现货", true, false},
      {"replacing into an empty title", "水杯", R"({"title": {"replace": [["水杯", ""]]}})", "",
       true, false},
      {"exactly 60 bytes stay", chars29, R"({"title": {"suffix": "AB"}})", chars29 + "AB", true,
       false},
      {"61 bytes lose the last ASCII byte", chars29, R"({"title": {"suffix": "ABC"}})",
       chars29 + "AB", true, true},
      {"never half a character", chars29 + "A", R"({"title": {"suffix": "中"}})", chars29 + "A",
       true, true},
      {"a long suffix is cut", "水杯", R"({"title": {"suffix": ")" + repeat("长", 40) + R"("}})",
       "水杯" + repeat("长", 28), true, true},
      {"a title no rule touched stays long", repeat("长", 31),
       R"({"title": {"replace": [["xyz", "q"]]}})", repeat("长", 31), false, false},
      {"no match across two GBK characters", "好的了", R"({"title": {"replace": [["牧", "羊"]]}})",
       "好的了", false, false},
      {"text GBK cannot hold is dropped", "水杯", R"({"title": {"prefix": "😀新"}})", "新水杯", true,
       false},
      {"no title rules", "水杯", R"({"quantity": 3})", "水杯", false, false},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ListingRules rules = rules_of(c.rules);
    bool changed = false;
    bool cut = false;
    // The title goes in as GBK but the rules were parsed from UTF-8 JSON, so their texts must be
    // converted before they can match.
    const std::string out = listing_title(gbk(c.title), rules, &changed, &cut);
    EXPECT_EQ(gbk_to_utf8(out), c.expected);
    // For an unchanged title the size is compared with itself and passes at any length: a title of
    // 62 bytes that no rule touched keeps them all.
    EXPECT_LE(out.size(), c.changed ? kTitleLimitGbkBytes : out.size());
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(cut, c.cut);
  }
}

// The fields are filled in the order title, price, num, skuProps, and the edits in the order
// title, price. An edit left as nullopt leaves its field to the rules.
struct SkuCase {
  const char* name;
  ListingFields item;
  const char* rules;
  ListingEdits edits;
  ListingFields expected;
  bool raised;
};

TEST(ListingApply, PricesQuantitiesAndSkus) {
  // The quantities add up to 29, so an item with num 103 shows whether num is worked out anew or
  // kept.
  const std::string twoSkus = "39.90:11::1627207:28341;39.90:18::1627207:28340;";
  // Each SKU has two properties joined by a semicolon, the same character that ends an SKU, so
  // splitting at each semicolon would break them apart.
  const std::string multiProps =
      "9.90:5::1627207:28341;20509:28314;9.90:6::1627207:28340;20509:28315;";
  // num is rewritten only under a quantity rule: 50 on each of two SKUs makes 100, while in the
  // case with price abc it stays 1 although the SKUs hold 3 + 1. An edited price replaces the
  // rule's result and keeps its typed form, 12.5 and not 12.50. With neither rules nor edits even
  // malformed SKU text comes back unchanged.
  const std::vector<SkuCase> cases = {
      {"quantity on every SKU, num their sum",
       {"t", "39.90", "103", twoSkus},
       R"({"quantity": 50})",
       {},
       {"t", "39.90", "100", "39.90:50::1627207:28341;39.90:50::1627207:28340;"},
       false},
      {"price rule on the item and every SKU",
       {"t", "19.90", "7", "19.90:3::1:2;19.90:4::1:3;"},
       R"({"price": {"multiply": 1.15}})",
       {},
       {"t", "22.89", "7", "22.89:3::1:2;22.89:4::1:3;"},
       false},
      {"properties of several pieces kept byte for byte",
       {"t", "9.90", "11", multiProps},
       R"({"price": {"multiply": 2}, "quantity": 1})",
       {},
       {"t", "19.80", "2",
        "19.80:1::1627207:28341;20509:28314;19.80:1::1627207:28340;20509:28315;"},
       false},
      {"without SKUs the quantity is num",
       {"t", "5.00", "9", ""},
       R"({"quantity": 7})",
       {},
       {"t", "5.00", "7", ""},
       false},
      {"quantity 0",
       {"t", "5.00", "9", "5.00:2::1:2;"},
       R"({"quantity": 0})",
       {},
       {"t", "5.00", "0", "5.00:0::1:2;"},
       false},
      {"an SKU price that is no number stays",
       {"t", "5.00", "1", "abc:3::1:2;6.00:1::1:3;"},
       R"({"price": {"multiply": 2}})",
       {},
       {"t", "10.00", "1", "abc:3::1:2;12.00:1::1:3;"},
       false},
      {"an SKU raised to 0.01",
       {"t", "5.00", "1", "0.001:3::1:2;"},
       R"({"price": {"decimals": 2}})",
       {},
       {"t", "5.00", "1", "0.01:3::1:2;"},
       true},
      {"edited price as typed, on every SKU, over the rule",
       {"t", "39.90", "29", twoSkus},
       R"({"price": {"multiply": 2}})",
       {std::nullopt, "12.5"},
       {"t", "12.5", "29", "12.5:11::1627207:28341;12.5:18::1627207:28340;"},
       false},
      {"edited title over the title rules",
       {gbk("水杯"), "1.00", "1", ""},
       R"({"title": {"prefix": "新"}})",
       {gbk("我的水杯"), std::nullopt},
       {gbk("我的水杯"), "1.00", "1", ""},
       false},
      {"no rules, no edits: every field as it stands",
       {gbk("水杯"), "19.9", "3", "bad sku;;x"},
       "{}",
       {},
       {gbk("水杯"), "19.9", "3", "bad sku;;x"},
       false},
  };
  for (const SkuCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ListingOutcome o = listing_apply(rules_of(c.rules), c.item, c.edits);
    EXPECT_EQ(o.fields.title, c.expected.title);
    EXPECT_EQ(o.fields.price, c.expected.price);
    EXPECT_EQ(o.fields.num, c.expected.num);
    EXPECT_EQ(o.fields.skuProps, c.expected.skuProps);
    // One flag serves the item price and the SKU prices: a single SKU raised from 0.001 sets it
    // although the item's own 5.00 is not raised.
    EXPECT_EQ(o.priceRaised, c.raised);
  }
}

// key is looked for as part of the message. It includes the quotation marks, so "price" in quotes
// does not match a message about "price.multiply".
struct RuleCase {
  const char* name;
  const char* json;
  const char* key;  // named in the message; nullptr: accepted
};

TEST(ListingRulesParse, EachWrongRuleNamesItsKey) {
  // Replace entries are counted from zero, so a fault in the second pair is named
  // title.replace[1], and an empty search text is named by its place inside the pair, [0][0].
  // Unknown members are refused instead of ignored, which makes a misspelt rule visible. The last
  // two cases have no key to name and look for the message text instead.
  const std::vector<RuleCase> cases = {
      {"empty object", "{}", nullptr},
      {"the example", R"({"price": {"multiply": 1.15, "add": 5, "decimals": 1},
          "title": {"replace": [["办公室", "家用"], ["示例", "样品"]], "prefix": "【包邮】",
                    "suffix": ""}, "quantity": 50})",
       nullptr},
      {"negative add", R"({"price": {"add": -3.5}})", nullptr},
      {"multiply 0", R"({"price": {"multiply": 0}})", "\"price.multiply\""},
      {"multiply negative", R"({"price": {"multiply": -1}})", "\"price.multiply\""},
      {"multiply as text", R"({"price": {"multiply": "2"}})", "\"price.multiply\""},
      {"five decimals", R"({"price": {"multiply": 1.00001}})", "\"price.multiply\""},
      {"huge multiply", R"({"price": {"multiply": 1e300}})", "\"price.multiply\""},
      {"add as text", R"({"price": {"add": "5"}})", "\"price.add\""},
      {"decimals 3", R"({"price": {"decimals": 3}})", "\"price.decimals\""},
      {"decimals 1.5", R"({"price": {"decimals": 1.5}})", "\"price.decimals\""},
      {"price not an object", R"({"price": 2})", "\"price\""},
      {"unknown price member", R"({"price": {"factor": 2}})", "\"price.factor\""},
      {"quantity many", R"({"quantity": "many"})", "\"quantity\""},
      {"quantity -1", R"({"quantity": -1})", "\"quantity\""},
      {"quantity 1.5", R"({"quantity": 1.5})", "\"quantity\""},
      {"replace not an array", R"({"title": {"replace": "a"}})", "\"title.replace\""},
      {"replace entry of one", R"({"title": {"replace": [["a"]]}})", "\"title.replace[0]\""},
      {"replace entry of three", R"({"title": {"replace": [["a", "b"], ["a", "b", "c"]]}})",
       "\"title.replace[1]\""},
      {"replace entry with a number", R"({"title": {"replace": [["a", 1]]}})",
       "\"title.replace[0]\""},
      {"empty from", R"({"title": {"replace": [["", "b"]]}})", "\"title.replace[0][0]\""},
      {"prefix a number", R"({"title": {"prefix": 5}})", "\"title.prefix\""},
      {"unknown title member", R"({"title": {"regex": "x"}})", "\"title.regex\""},
      {"unknown rule", R"({"colour": "red"})", "\"colour\""},
      {"not an object", "[1]", "规则文件 r.json 的内容应为一个 JSON 对象"},
      {"not JSON", "{\"price\": ", "规则文件 r.json 不是有效的 JSON"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListingRules rules;
    std::string error;
    const bool ok = listing_rules_parse(c.json, "规则文件 r.json", "", &rules, &error);
    // An accepted case ends here; the checks below need an error message.
    if (c.key == nullptr) {
      EXPECT_TRUE(ok) << error;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    // The label passed to the parser must appear in each refusal, so that the user knows which
    // file to correct.
    EXPECT_NE(error.find("规则文件 r.json"), std::string::npos) << error;
  }
}

// The same rules can sit inside a settings file. The prefix argument then goes in front of each
// key, so the message gives the full path from the top of that file.
TEST(ListingRulesParse, SettingsKeysCarryTheirPrefix) {
  ListingRules rules;
  std::string error;
  EXPECT_FALSE(listing_rules_parse(R"({"price": {"decimals": 3}})", "配置文件 /c/zuzi.json",
                                   "listingRules.", &rules, &error));
  EXPECT_EQ(error, "配置文件 /c/zuzi.json 中的 \"listingRules.price.decimals\" 应为 0、1 或 2");
  // When the rules as a whole have the wrong type there is no member to name, so the prefix is
  // used without its final dot. With an empty prefix the message speaks of the file's content
  // instead.
  EXPECT_FALSE(listing_rules_parse("[]", "配置文件 /c/zuzi.json", "listingRules.", &rules, &error));
  EXPECT_EQ(error, "配置文件 /c/zuzi.json 中的 \"listingRules\" 应为对象");
}

// Writing and parsing must undo each other. The replacements hold a quotation mark and a backslash
// to test the escaping, and an empty target text that must not be lost.
TEST(ListingRulesParse, JsonTextReadsBackAsTheSameRules) {
  const ListingRules rules = rules_of(
      R"({"price": {"multiply": 1.15, "add": -0.05, "decimals": 1},
          "title": {"replace": [["a\"b", "c\\d"], ["示例", ""]], "prefix": "【", "suffix": "】"},
          "quantity": 50})");
  // Factors and amounts are kept as whole numbers of ten-thousandths: 1.15 is 11500 and -0.05 is
  // -500. This is why four decimals are accepted and a fifth is refused.
  EXPECT_EQ(rules.multiply, 11500);
  EXPECT_EQ(rules.add, -500);
  const std::string json = listing_rules_to_json(rules);
  const ListingRules again = rules_of(json);
  // Comparing the second text with the first shows that the output is stable; the checks after it
  // compare the values, which a loss in both passes would otherwise hide.
  EXPECT_EQ(listing_rules_to_json(again), json);
  EXPECT_TRUE(again.hasPrice && again.hasQuantity);
  EXPECT_EQ(again.multiply, 11500);
  EXPECT_EQ(again.add, -500);
  EXPECT_EQ(again.decimals, 1);
  EXPECT_EQ(again.replace, rules.replace);
  EXPECT_EQ(again.prefix, "【");
  EXPECT_EQ(again.suffix, "】");
  EXPECT_EQ(again.quantity, 50);
  EXPECT_EQ(listing_rules_to_json(ListingRules()), "{}");
  EXPECT_TRUE(rules_of("{}").empty());
  // Title members that would change nothing count as no rules.
  EXPECT_TRUE(rules_of(R"({"title": {"replace": [], "prefix": ""}})").empty());
  // An empty price object is still a rule, because it rounds and rewrites prices with two
  // decimals: 19.9 becomes 19.90.
  EXPECT_FALSE(rules_of(R"({"price": {}})").empty());
}

// Typed values are judged more strictly than those the rules work on: there 0.005 is rounded, here
// a third decimal is refused, and so is zero, which is not raised to 0.01.
TEST(ListingTyped, PricesAndTitlesAsTheSellerTypesThem) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Spaces are not trimmed, exponents are not read, and a dot needs digits on both sides. The
  // upper limit is inclusive: 100000000.00 passes and one hundredth more does not.
  for (const Case& c : std::vector<Case>{{"12", true},
                                         {"12.5", true},
                                         {"12.50", true},
                                         {"0.01", true},
                                         {"12.505", false},
                                         {"0", false},
                                         {"0.00", false},
                                         {"-1", false},
                                         {"1e3", false},
                                         {"", false},
                                         {" 1", false},
                                         {"1.", false},
                                         {".5", false},
                                         {"12345678901234567.5", false},
                                         {"100000000.00", true},
                                         {"100000000.01", false}}) {
    EXPECT_EQ(typed_price_valid(c.text), c.ok) << c.text;
  }
  // Thirty characters of two bytes fill the limit of 60 exactly, so one more letter is too much. A
  // typed title that is too long is refused, where listing_title would cut it.
  EXPECT_TRUE(typed_title_valid(repeat("中", 30)));
  EXPECT_FALSE(typed_title_valid(repeat("中", 30) + "A"));
  EXPECT_TRUE(typed_title_valid(repeat("A", 60)));
  EXPECT_FALSE(typed_title_valid(repeat("A", 61)));
  EXPECT_FALSE(typed_title_valid(""));
  // Control characters are refused at either end, not stripped, and so is U+007F.
  EXPECT_FALSE(typed_title_valid("\t杯子"));
  EXPECT_FALSE(typed_title_valid("杯子\n"));
  EXPECT_FALSE(typed_title_valid("杯子\x7f"));
  // One byte for the letter and two for the Chinese character; the emoji has no GBK form and adds
  // nothing, matching how titles drop it.
  EXPECT_EQ(title_gbk_bytes("A中😀"), 3u);
}

}  // namespace
}  // namespace zuzi
