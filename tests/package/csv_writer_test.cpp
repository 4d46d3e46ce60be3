#include "package/csv_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"
#include "items/cache_store.h"
#include "package/listing_rules.h"
#include "support/fake_frontend.h"
#include "support/scoped_home.h"
#include "util/ptr_list.h"
#include "util/text.h"

namespace zuzi {
namespace {

using Fields = std::vector<std::string>;

// The order is the column order of the file, and the tests address fields by these positions: 0
// title, 7 price, 9 num, 20 description, 28 picture, 30 skuProps, 53 wireless_desc and 59
// input_custom_cpv.
const Fields kEnglish = {"title",
                         "cid",
                         "seller_cids",
                         "stuff_status",
                         "location_state",
                         "location_city",
                         "item_type",
                         "price",
                         "auction_increment",
                         "num",
                         "valid_thru",
                         "freight_payer",
                         "post_fee",
                         "ems_fee",
                         "express_fee",
                         "has_invoice",
                         "has_warranty",
                         "approve_status",
                         "has_showcase",
                         "list_time",
                         "description",
                         "cateProps",
                         "postage_id",
                         "has_discount",
                         "modified",
                         "upload_fail_msg",
                         "picture_status",
                         "auction_point",
                         "picture",
                         "video",
                         "skuProps",
                         "inputPids",
                         "inputValues",
                         "outer_id",
                         "propAlias",
                         "auto_fill",
                         "num_id",
                         "local_cid",
                         "navigation_type",
                         "user_name",
                         "syncStatus",
                         "is_lighting_consigment",
                         "is_xinpin",
                         "foodparame",
                         "features",
                         "buyareatype",
                         "global_stock_type",
                         "global_stock_country",
                         "sub_stock_type",
                         "item_size",
                         "item_weight",
                         "sell_promise",
                         "custom_design_flag",
                         "wireless_desc",
                         "barcode",
                         "sku_barcode",
                         "newprepay",
                         "subtitle",
                         "cpv_memo",
                         "input_custom_cpv"};

// Must stay parallel to the English names, entry for entry, because both header lines describe the
// same 60 columns.
const Fields kChinese = {"宝贝名称",     "宝贝类目",     "店铺类目",
                         "新旧程度",     "省",           "城市",
                         "出售方式",     "宝贝价格",     "加价幅度",
                         "宝贝数量",     "有效期",       "运费承担",
                         "平邮",         "EMS",          "快递",
                         "发票",         "保修",         "放入仓库",
                         "橱窗推荐",     "开始时间",     "宝贝描述",
                         "宝贝属性",     "邮费模版ID",   "会员打折",
                         "修改时间",     "上传状态",     "图片状态",
                         "返点比例",     "新图片",       "视频",
                         "销售属性组合", "用户输入ID串", "用户输入名-值对",
                         "商家编码",     "销售属性别名", "代充类型",
                         "数字ID",       "本地ID",       "宝贝分类",
                         "用户名称",     "宝贝状态",     "闪电发货",
                         "新品",         "食品专项",     "尺码库",
                         "采购地",       "库存类型",     "国家地区",
                         "库存计数",     "物流体积",     "物流重量",
                         "退换货承诺",   "定制工具",     "无线详情",
                         "商品条形码",   "sku 条形码",   "7天退货",
                         "宝贝卖点",     "属性值备注",   "自定义属性值"};

std::string gbk(const std::string& utf8) { return utf8_to_gbk(utf8); }

// Gives one piece more than there are delimiters, so 59 tabs make 60 fields and "a", tab, tab, "b"
// gives "a", "" and "b". Quotes have no meaning here: a tab inside a quoted field would split it.
std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The file after its byte order mark, as UTF-8 lines (each without its line feed).
struct Decoded {
  bool byteOrderMark = false;
  std::string utf8;
  std::vector<std::string> lines;
};

Decoded decode(const std::string& bytes) {
  Decoded d;
  // FF FE is the byte order mark of little-endian UCS-2.
  d.byteOrderMark = bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0;
  std::string body = bytes.substr(d.byteOrderMark ? 2 : 0);
  // Two bytes of UCS-2 become at most three bytes of UTF-8, so twice the input size is enough. The
  // extra 16 bytes keep the buffer non-empty for an empty body.
  std::string out(body.size() * 2 + 16, '\0');
  size_t produced = 0;
  iconv_convert("UCS-2LE", "UTF-8", body.data(), body.size(), out.data(), out.size(), &produced);
  out.resize(produced);
  d.utf8 = out;
  d.lines = split(out, '\n');
  // The file ends with a line feed, after which split() returns one empty piece. Dropping it makes
  // the size of lines the number of written lines.
  if (!d.lines.empty() && d.lines.back().empty()) d.lines.pop_back();
  return d;
}

class CsvWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_EQ(cache_open(home_.path(), &message), CacheOpenStatus::kOpened) << message;
  }
  void TearDown() override { cache_close(); }

  // A row of the list; done rows reach the file.
  void add_row(const char* numId, bool done) {
    fe_.add_row_for_test(numId, "t", "1");
    // The state is set on the last row, which is the one just added.
    fe_.set_row_state(fe_.row_count() - 1, done ? kRowDone : kRowDownloading);
  }

  // The three extra texts are those prepared for the package. The writer takes picture,
  // description and wireless text from them and not from the item's own values, so the defaults
  // lead to empty fields.
  void insert(const CacheItemValues& v, const std::string& picture2 = "",
              const std::string& description2 = "", const std::string& wireless2 = "") {
    ASSERT_EQ(cache_insert_item(v), CacheInsertResult::kStored);
    cache_update_package_texts(v.numId, picture2, description2, wireless2);
  }

  Decoded write(const PtrList* pids, int* lines = nullptr) {
    // Non-fatal, because the function returns a value; after a failure the old or missing file is
    // still decoded and the caller's own checks report the rest.
    EXPECT_TRUE(write_package_csv_with(csv_, pids, lines));
    return decode(read_file(csv_));
  }

  ScopedHome home_;
  FakeFrontend fe_;
  ScopedFrontend installed_{&fe_};
  // Built from home_, which therefore has to be declared before it.
  std::string csv_ = home_.file("pack.csv");
};

// Owns a list of copied ids for the length of a test. get() lends the list, so the object has to
// outlive the call that uses it.
struct Pids {
  PtrListOwner owner{ptr_list_new_default()};
  explicit Pids(std::initializer_list<const char*> ids) {
    for (const char* id : ids) ptr_list_append(owner.list, strdup(id));
  }
  const PtrList* get() const { return owner.list; }
};

// An item with a distinct value in most columns. Title, state, alias and subtitle contain a quote,
// so that the handling of quotes shows in the written fields.
CacheItemValues full_item() {
  CacheItemValues v;
  v.title = gbk("标题 \"A\"");
  v.cid = 50010;
  v.locationState = gbk("浙\"江");
  v.locationCity = gbk("杭州");
  v.price = "19.90";
  v.num = 5;
  v.validThru = 7;
  v.hasInvoice = 1;
  v.hasWarranty = 0;
  v.description = "<p>source</p>";
  v.cateProps = "20000:1";
  v.propsName = gbk("11:301:品牌:A;22:4:Color:C");
  v.picture = "http://img.example.test/1.jpg;";
  v.propImg = "";
  v.skuProps = "9.90:5::1627207:28320;";
  v.inputPids = "11,22";
  v.inputValues = "A;x,B";
  v.propAlias = gbk("1627207:28320:红\"色");
  v.numId = "1001";
  v.foodparame = "period:180;";
  v.features = "f1";
  v.itemSize = "s";
  v.itemWeight = "0.5";
  v.wirelessDesc = "<wapDesc/>";
  v.subtitle = gbk("卖点\"");
  v.atTime = 1;
  return v;
}

TEST_F(CsvWriterTest, HeaderOnlyWhenNoItemIsDone) {
  // In GBK an ASCII character takes one byte and a Chinese one two, while UCS-2 uses two for both.
  // The 2022 bytes checked below are 1011 characters, and 1233 - 1011 = 222 of them are Chinese.
  EXPECT_EQ(package_csv_header_gbk().size(), 1233u);
  insert(full_item());
  add_row("1001", false);
  // Starts at -1 so that the expected 0 can come from nowhere but the writer.
  int lines = -1;
  Decoded d = write(nullptr, &lines);
  EXPECT_EQ(lines, 0);
  std::string bytes = read_file(csv_);
  ASSERT_EQ(bytes.size(), 2u + 2022u);
  EXPECT_TRUE(d.byteOrderMark);
  EXPECT_EQ(bytes.substr(2), gbk_to_ucs2le(package_csv_header_gbk()));
  // Lines end with a bare line feed, without a carriage return.
  EXPECT_EQ(d.utf8.find('\r'), std::string::npos);
  ASSERT_EQ(d.lines.size(), 3u);
  EXPECT_EQ(d.lines[0], "version 1.00");
  EXPECT_EQ(split(d.lines[1], '\t'), kEnglish);
  EXPECT_EQ(split(d.lines[2], '\t'), kChinese);
}

TEST_F(CsvWriterTest, ItemLineHasEveryColumnInItsForm) {
  insert(full_item(), "p:1:0:|;", "<p class=\"x\">", "<img>/x.jpg</img>\"");
  add_row("1001", true);
  Pids all{"all"};
  Decoded d = write(all.get());
  ASSERT_EQ(d.lines.size(), 4u);
  // Fields come in three forms: quoted with inner quotes doubled, as in the title; quoted with
  // inner quotes left as they are, as in the state; and bare, as for the numbers. The last field
  // joins the ids with the entered values: "A" is known for 11 as 301, while "B" is not known for
  // 22 and gets -1001.
  const Fields expected = {"\"标题 \"\"A\"\"\"",
                           "50010",
                           "\"\"",
                           "1",
                           "\"浙\"江\"",
                           "\"杭州\"",
                           "1",
                           "19.90",
                           "\"0.00\"",
                           "5",
                           "7",
                           "0",
                           "0",
                           "0",
                           "0",
                           "1",
                           "0",
                           "1",
                           "0",
                           "\"\"",
                           "\"<p class=\"\"x\"\">\"",
                           "\"20000:1\"",
                           "0",
                           "0",
                           "\"\"",
                           "\"200\"",
                           "\"\"",
                           "0",
                           "\"p:1:0:|;\"",
                           "\"\"",
                           "\"9.90:5::1627207:28320;\"",
                           "\"11,22\"",
                           "\"A;x,B\"",
                           "\"\"",
                           "\"1627207:28320:红\"\"色\"",
                           "0",
                           "0",
                           "0",
                           "2",
                           "",
                           "1",
                           "0",
                           "0",
                           "\"period:180;\"",
                           "f1",
                           "0",
                           "-1",
                           "",
                           "2",
                           "s",
                           "0.5",
                           "0",
                           "",
                           "\"<img>/x.jpg</img>\"\"\"",
                           "",
                           "",
                           "1",
                           "\"卖点\"\"\"",
                           "\"\"",
                           "\"11:301:A;22:-1001:B;\""};
  ASSERT_EQ(expected.size(), 60u);
  EXPECT_EQ(split(d.lines[3], '\t'), expected);

  // With the two options cleared, their columns are empty quoted fields.
  fe_.set_checked(Option::kProperties, false);
  fe_.set_checked(Option::kMobileDesc, false);
  // at() throws when the item line is missing, where plain indexing would read past the end.
  Fields cleared = split(write(all.get()).lines.at(3), '\t');
  Fields expectedCleared = expected;
  expectedCleared[21] = "\"\"";
  expectedCleared[53] = "\"\"";
  // Comparing the whole line also shows that clearing the options leaves the other columns alone,
  // the custom property field included.
  EXPECT_EQ(cleared, expectedCleared);
}

// The items are stored as 3003, 2002, 1001 but listed the other way round. The file follows the
// store, so 2002 comes before 1001, and 3003 is left out because its row is not done.
TEST_F(CsvWriterTest, LinesComeInStoreOrderForDoneRowsOnly) {
  for (const char* id : {"3003", "2002", "1001"}) {
    CacheItemValues v;
    v.numId = id;
    v.title = std::string("item ") + id;
    insert(v);
  }
  add_row("1001", true);
  add_row("2002", true);
  add_row("3003", false);
  int lines = 0;
  Decoded d = write(nullptr, &lines);
  EXPECT_EQ(lines, 2);
  ASSERT_EQ(d.lines.size(), 5u);
  EXPECT_EQ(split(d.lines[3], '\t')[0], "\"item 2002\"");
  EXPECT_EQ(split(d.lines[4], '\t')[0], "\"item 1001\"");
}

TEST_F(CsvWriterTest, NullColumnsAreEmptyTextInTheirForm) {
  ASSERT_EQ(
      sqlite3_exec(cacheDb, "insert into cache(num_id) values('4004')", nullptr, nullptr, nullptr),
      SQLITE_OK);
  add_row("4004", true);
  Pids all{"all"};
  Decoded d = write(all.get());
  ASSERT_EQ(d.lines.size(), 4u);
  Fields f = split(d.lines[3], '\t');
  ASSERT_EQ(f.size(), 60u);
  // Columns with a text form keep their quotes when the value is null, so they are written as two
  // quotes.
  for (int quotedEmpty : {0, 4, 5, 20, 21, 28, 30, 31, 32, 34, 43, 53, 57, 59}) {
    EXPECT_EQ(f[quotedEmpty], "\"\"") << quotedEmpty;
  }
  // Bare columns become empty and not "0", even where the value is normally a number.
  for (int plainEmpty : {1, 3, 6, 7, 9, 10, 15, 16, 17, 35, 44, 49, 50}) {
    EXPECT_EQ(f[plainEmpty], "") << plainEmpty;
  }
}

TEST_F(CsvWriterTest, LongLinesAndLongCustomTextsAreWrittenWhole) {
  CacheItemValues v = full_item();
  // 5000 values of one property: a custom text far beyond 8 KiB.
  std::string values;
  // Builds "v0;skip;v1;skip;..." with the wanted values at the odd pieces, since the writer passes
  // over every second piece of a group.
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) values.push_back(';');
    values.append("v");
    values.append(std::to_string(i));
    values.append(";skip");
  }
  v.inputPids = "11";
  v.inputValues = values;
  const std::string description2(600 * 1024, 'd');  // beyond 512 KiB
  insert(v, "", description2, "");
  add_row("1001", true);
  Pids all{"all"};
  Fields f = split(write(all.get()).lines.at(3), '\t');
  ASSERT_EQ(f.size(), 60u);
  EXPECT_EQ(f[20], "\"" + description2 + "\"");
  // Ten entries of 12 bytes, 90 of 13, 900 of 14 and 4000 of 15 add up to 73,890 bytes, plus the
  // two quotes.
  EXPECT_GT(f[59].size(), 8192u);
  EXPECT_TRUE(f[59].starts_with("\"11:-1001:v0;11:-1001:v1;"));
  EXPECT_TRUE(f[59].ends_with("11:-1001:v4999;\""));
}

// Groups in the values are separated by commas and belong to the ids by position. In "A;x,B" the
// group "A;x" goes with 11 and "B" with 22; within a group the second piece, "x", is not a value.
// A value found in the property names under its id takes the number given there, others get -1001.
TEST(CustomPropertyText, ValuesIdsAndWarnings) {
  FakeFrontend fe;
  ScopedFrontend installed(&fe);
  // The list of ids selects the properties to write: a single "all" selects everything, while a
  // null list selects nothing.
  Pids all{"all"};
  Pids only11{"11"};
  Pids two{"11", "all"};
  struct Case {
    const char* propsName;
    const char* inputPids;
    const char* inputValues;
    const PtrList* pids;
    const char* expected;
    int warnings;
  };
  const Case cases[] = {
      {"11:301:Brand:A;22:4:Color:C", "11,22", "A;x,B", all.get(), "11:301:A;22:-1001:B;", 0},
      {"11:301:Brand:A;22:4:Color:C", "11,22", "A;x,B", only11.get(), "11:301:A;", 0},
      {"11:301:Brand:A;22:4:Color:C", "11,22", "A;x,B", nullptr, "", 0},
      // "all" counts only as the single entry.
      {"11:301:Brand:A;22:4:Color:C", "11,22", "A;x,B", two.get(), "11:301:A;", 0},
      // A plain prefix test: 112 begins with 11.
      {"112:5:Size:A;11:301:Brand:A", "11", "A", all.get(), "11:5:A;", 0},
      // Pieces 1, 3 and 5 of a group are values.
      {"", "7", "a;b;c;d;e", all.get(), "7:-1001:a;7:-1001:c;7:-1001:e;", 0},
      // More groups than ids: an empty id for each value of the third group, warned.
      {"11:301:Brand:A;:9:X:Z", "11,22", "A,B,Z;q;Y", all.get(),
       "11:301:A;22:-1001:B;:-1001:Z;:-1001:Y;", 2},
      {"11:301:Brand:A;:9:X:Z", "11,22", "A,B,Z;q;Y", only11.get(), "11:301:A;", 2},
      {"11:301:Brand:A", "", "A", all.get(), "", 0},
      {"11:301:Brand:A", "11", "", all.get(), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inputPids) + " / " + c.inputValues);
    // One frontend serves all the cases, so the lines logged by earlier ones have to be left out
    // of the count.
    size_t before = fe.log_lines().size();
    EXPECT_EQ(custom_property_text("T", c.propsName, c.inputPids, c.inputValues, c.pids),
              c.expected);
    std::vector<std::string> logged = fe.log_lines();
    // Warnings are counted per value, not per group: "Z;q;Y" has the two values Z and Y and gives
    // two lines, even when the selection leaves those values out.
    ASSERT_EQ(logged.size() - before, static_cast<size_t>(c.warnings));
    for (size_t i = before; i < logged.size(); ++i) {
      EXPECT_EQ(logged[i], std::string("T @ [销售属性] - [自定义属性]不符合规范:*\r\ninputPids:") +
                               c.inputPids + "\r\ninputValues:" + c.inputValues);
    }
  }
}

// The seller's rules and edits change title, price, num and skuProps as they are
// written; the cache keeps the marketplace's values, and empty rules write the same bytes.
TEST_F(CsvWriterTest, ListingRulesAndEditsChangeTheFieldsTheyTouch) {
  // The destructor puts empty rules back even when an ASSERT leaves the test early, so later tests
  // do not inherit them.
  struct RulesInstalled {
    ~RulesInstalled() { listing_rules_install(ListingRules()); }
  } restore;
  CacheItemValues item = full_item();
  // The second piece "20509:1" belongs to the first SKU, so a semicolon does not by itself start a
  // new one. The quantities 3 + 2 equal the item's num of 5, so the sum rule adds no log line.
  item.skuProps = "19.90:3::1627207:28320;20509:1;19.90:2::1627207:28321;";
  insert(item, "", "<p>source</p>");
  add_row("1001", true);
  // The comma operator writes the file first and then reads its bytes, which are the reference for
  // the comparisons at the end.
  const std::string plain = (write(nullptr), read_file(csv_));

  struct Case {
    const char* name;
    const char* rules;
    const char* editedTitle;  // UTF-8; nullptr: none
    const char* editedPrice;
    Fields expected;     // title, price, num, skuProps as written
    const char* logged;  // a log line expected, or nullptr
  };
  // Doubling 19.90 gives 39.80, and a quantity of 3 for each of two SKUs gives num 6. An edited
  // price replaces the rule's result as typed, in the SKUs too. 19.90 - 100 is negative and is
  // held at 0.01. The long title has 8 bytes of its own, so 26 of the 30 added characters fit: 8 +
  // 26 * 2 = 60, counted before the quotes are doubled.
  const std::vector<Case> cases = {
      {"rules",
       R"({"price": {"multiply": 2}, "title": {"prefix": "新"}, "quantity": 3})",
       nullptr,
       nullptr,
       {"\"新标题 \"\"A\"\"\"", "39.80", "6",
        "\"39.80:3::1627207:28320;20509:1;39.80:3::1627207:28321;\""},
       nullptr},
      {"edits over the rules",
       R"({"price": {"multiply": 2}, "title": {"prefix": "新"}})",
       "我的\"杯",
       "8.8",
       {"\"我的\"\"杯\"", "8.8", "5", "\"8.8:3::1627207:28320;20509:1;8.8:2::1627207:28321;\""},
       nullptr},
      {"a price below 0.01 is logged",
       R"({"price": {"add": -100}})",
       nullptr,
       nullptr,
       {"\"标题 \"\"A\"\"\"", "0.01", "5",
        "\"0.01:3::1627207:28320;20509:1;0.01:2::1627207:28321;\""},
       "宝贝 1001（标题 \"A\"）：价格低于 0.01，写为 0.01"},
      {"a long title is cut and logged",
       R"({"title": {"suffix": "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"}})",
       nullptr,
       nullptr,
       {"\"标题 \"\"A\"\"一二三四五六七八九十一二三四五六七八九十一二三四五六\"", "19.90", "5",
        "\"19.90:3::1627207:28320;20509:1;19.90:2::1627207:28321;\""},
       "宝贝 1001（标题 \"A\"）：标题超过 60 字节，截断为：标题 "
       "\"A\"一二三四五六七八九十一二三四五六七八九十一二三四五六"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingRules rules;
    std::string error;
    ASSERT_TRUE(listing_rules_parse(c.rules, "r", "", &rules, &error)) << error;
    listing_rules_install(rules);
    fe_.edit_row(0, [&](ItemRow* row) {
      // The temporary string lives until the end of the whole expression, so its pointer is valid
      // during the call. A null clears the edit, so a case does not inherit the edits of the one
      // before.
      item_row_set_edited_title(row, c.editedTitle ? gbk(c.editedTitle).c_str() : nullptr);
      item_row_set_edited_price(row, c.editedPrice);
    });
    const size_t logsBefore = fe_.log_lines().size();
    Decoded d = write(nullptr);
    ASSERT_EQ(d.lines.size(), 4u);
    const Fields f = split(d.lines[3], '\t');
    ASSERT_EQ(f.size(), 60u);
    EXPECT_EQ((Fields{f[0], f[7], f[9], f[30]}), c.expected);
    const std::vector<std::string> logged = fe_.log_lines();
    if (c.logged != nullptr) {
      // One line per item, although the price and both SKU prices were held at the bound.
      ASSERT_EQ(logged.size(), logsBefore + 1);
      EXPECT_EQ(logged.back(), c.logged);
    } else {
      EXPECT_EQ(logged.size(), logsBefore);
    }
  }

  // Without rules and edits the same bytes as before; the cache kept its values.
  fe_.edit_row(0, [](ItemRow* row) {
    item_row_set_edited_title(row, nullptr);
    item_row_set_edited_price(row, nullptr);
  });
  listing_rules_install(ListingRules());
  write(nullptr);
  EXPECT_EQ(read_file(csv_), plain);
  ListingRules empty;
  std::string error;
  // A replace list without entries is valid and changes nothing, so the result must equal the file
  // written without rules.
  ASSERT_TRUE(listing_rules_parse(R"({"title": {"replace": []}})", "r", "", &empty, &error));
  listing_rules_install(empty);
  write(nullptr);
  EXPECT_EQ(read_file(csv_), plain);
}

// Another job may have stored its own package texts in the rows since this job stored
// its texts: the job's own ones are written, and a row the job has none for keeps the
// stored ones.
// Each line is judged by the item rules as written: an item with SKUs gets their
// quantity sum as num, every other broken rule is a log line naming the item, and only
// refusals (not notes) count the item as refused.
TEST_F(CsvWriterTest, ItemRulesFixTheSkuSumAndLogTheRest) {
  struct RulesInstalled {
    ~RulesInstalled() { listing_rules_install(ListingRules()); }
  } restore;
  struct Case {
    const char* name;
    const char* rules;
    const char* price;
    int64_t num;
    const char* skuProps;
    std::string description;
    const char* numWritten;
    std::vector<std::string> logged;
    bool refused;
  };
  const std::string ok = "<p>source</p>";
  const std::vector<Case> cases = {
      {"meets the rules", "{}", "9.90", 29, "9.90:11::1:2;9.90:18::1:3;", ok, "29", {}, false},
      {"num becomes the SKU sum",
       "{}",
       "9.90",
       103,
       "9.90:11::1:2;9.90:18::1:3;",
       ok,
       "29",
       {"宝贝 1001（标题 \"A\"）：数量写为 SKU 数量之和 29（宝贝数据为 103）"},
       false},
      {"a title emptied by a rule",
       R"({"title": {"replace": [["标题 \"A\"", ""]]}})",
       "9.90",
       5,
       "",
       ok,
       "5",
       {"宝贝 1001（标题 \"A\"）导入时会被拒绝，请修改 列 title：标题不能为空"},
       true},
      {"a price outside the SKU prices",
       "{}",
       "25.00",
       29,
       "9.90:11::1:2;19.90:18::1:3;",
       ok,
       "29",
       {"宝贝 1001（标题 \"A\"）导入时会被拒绝，请修改 列 price：价格应在 SKU 价格 9.90 到 19.90 "
        "之间，实为 25.00"},
       true},
      {"a description too long",
       "{}",
       "9.90",
       5,
       "",
       std::string(26000, 'd'),
       "5",
       {"宝贝 1001（标题 \"A\"）导入时会被拒绝，请修改 列 description：描述应多于 5 个、少于 "
        "25000 个字符（UCS-2），实为 26000 个"},
       true},
      {"a price of 0 is a note",
       "{}",
       "0",
       5,
       "",
       ok,
       "5",
       {"提示：宝贝 1001（标题 \"A\"）：列 price：价格为 0，请确认"},
       false},
  };
  add_row("1001", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheItemValues item = full_item();
    item.price = c.price;
    item.num = c.num;
    item.skuProps = c.skuProps;
    // Stores the same number again in each round. The file must still have just one item line, so
    // the new row takes the place of the old one.
    insert(item, "", c.description);
    ListingRules rules;
    std::string error;
    ASSERT_TRUE(listing_rules_parse(c.rules, "r", "", &rules, &error)) << error;
    listing_rules_install(rules);
    const size_t logsBefore = fe_.log_lines().size();
    std::set<std::string> refused;
    // A refused item is still written: the line is checked below in the refused cases as well, and
    // the set merely names the items affected.
    ASSERT_TRUE(write_package_csv_with(csv_, nullptr, nullptr, nullptr, nullptr, &refused));
    const Decoded d = decode(read_file(csv_));
    ASSERT_EQ(d.lines.size(), 4u);
    EXPECT_EQ(split(d.lines[3], '\t')[9], c.numWritten);
    const std::vector<std::string> all = fe_.log_lines();
    // Compares just the lines added by this case. The messages name the item by its cached title,
    // even where a rule has emptied the written one.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(logsBefore), all.end()),
              c.logged);
    EXPECT_EQ(refused, c.refused ? std::set<std::string>{"1001"} : std::set<std::string>{});
  }
}

TEST_F(CsvWriterTest, JobsOwnPackageTextsWinOverTheStoredOnes) {
  CacheItemValues second = full_item();
  second.numId = "1002";
  insert(full_item(), "other:1:0:|;", "<p>/other/desc/a.jpg</p>", "<img>/other/b.jpg</img>");
  insert(second, "stored:1:0:|;", "<p>stored</p>", "<m>stored</m>");
  add_row("1001", true);
  add_row("1002", true);
  // Holds texts for 1001 alone, in the order picture, description, wireless. 1002 has no entry and
  // must fall back to the texts stored in its row.
  const JobPackageTexts own = {
      {"1001", {"mine:1:0:|;", "<p>/mine/desc/a.jpg</p>", "<img>/mine/b.jpg</img>"}}};
  ASSERT_TRUE(write_package_csv_with(csv_, nullptr, nullptr, &own));
  Decoded d = decode(read_file(csv_));
  ASSERT_EQ(d.lines.size(), 5u);
  struct Expected {
    size_t line;
    std::string picture, description, wireless;
  } expected[] = {
      {3, "\"mine:1:0:|;\"", "\"<p>/mine/desc/a.jpg</p>\"", "\"<img>/mine/b.jpg</img>\""},
      {4, "\"stored:1:0:|;\"", "\"<p>stored</p>\"", "\"<m>stored</m>\""},
  };
  for (const Expected& e : expected) {
    const Fields fields = split(d.lines[e.line], '\t');
    ASSERT_EQ(fields.size(), 60u);
    EXPECT_EQ(fields[28], e.picture) << e.line;
    EXPECT_EQ(fields[20], e.description) << e.line;
    EXPECT_EQ(fields[53], e.wireless) << e.line;
  }
}

// Covers a file that cannot be opened, one that opens but cannot take the data, and a query that
// cannot be prepared. Each case must return false and show exactly one message box.
TEST_F(CsvWriterTest, FailuresShowTheirMessage) {
  CacheItemValues v = full_item();
  insert(v);
  add_row("1001", true);
  struct Case {
    std::string path;
    bool closeCache;
    std::string message;
    bool diskFull = false;
  };
  const std::string folder = home_.file("is-a-folder.csv");
  // A folder at the target path makes opening it for writing fail.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const Case cases[] = {
      {folder, false, "fopen() error!\n\n" + folder},
      // A full disk says so, and that the package at the path is as it was.
      {"/dev/full", false, "磁盘空间不足，数据包没有生成；原数据包没有改动", true},
      {home_.file("no-cache.csv"), true, "sqlite3_prepare() error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The cache is not opened again, so the case that closes it has to stay last.
    if (c.closeCache) cache_close();
    size_t before = fe_.message_boxes().size();
    bool diskFull = false;
    EXPECT_FALSE(write_package_csv_with(c.path, nullptr, nullptr, nullptr, &diskFull));
    // The flag separates a full disk from the other failures, which leave it false.
    EXPECT_EQ(diskFull, c.diskFull);
    std::vector<MessageBoxCall> boxes = fe_.message_boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().text, c.message);
    EXPECT_EQ(boxes.back().caption, "错误");
    EXPECT_EQ(boxes.back().icon, MsgIcon::kError);
    EXPECT_EQ(boxes.back().owner, Owner::kMainWindow);
  }
}

}  // namespace
}  // namespace zuzi
