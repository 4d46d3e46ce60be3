/*
 * Feeds JSON answers of the item service to process_item_answer and checks how they are
 * classified, stored, listed and logged. Each answer goes through process(); an item then shows up
 * as a cache row, read back with stored(), and as a row and a log line in the fake frontend. Error
 * answers are judged by their kind, log lines and wait text, and must leave the list empty. The
 * cache is global and is opened and closed around each test.
 */
#include "items/item_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "items/cache_store.h"
#include "support/fake_frontend.h"
#include "support/scoped_home.h"
#include "support/scoped_locale.h"
#include "util/text.h"

namespace zuzi {
namespace {

// An answer with every member the mapping reads.
const char kFullAnswer[] = R"({"item_get_response":{"item":{
  "title":"纯棉T恤 夏季新款","cid":50000671,"location":{"state":"浙江","city":"杭州"},
  "price":"59.00","num":300,"valid_thru":7,"has_invoice":true,"has_warranty":false,
  "desc":"<p><img src=\"https://img.example.test/a.jpg_.webp\"><img src=\"https://img.example.test/b.png_.webp\"></p>",
  "props":"20000:3275069;1627207:28320","props_name":"20000:3275069:品牌:无",
  "item_imgs":{"item_img":[{"url":"https://img.example.test/1.jpg"},{"url":"https://img.example.test/2.jpg"},{"url":"https://img.example.test/3.jpg"}]},
  "prop_imgs":{"prop_img":[{"properties":"1627207:28320","url":"https://img.example.test/red.jpg"}]},
  "skus":{"sku":[{"price":"9.90","quantity":5,"properties":"1627207:28320"},{"price":"10.50","quantity":0,"properties":"1627207:28341"}]},
  "input_pids":"13021751","input_str":"X1","property_alias":"1627207:28320:大红",
  "num_iid":123456789012,
  "food_security":{"period":"180","contact":"X","unknown":"u","mix":"水"},
  "features":"f1","item_size":"bulk:0.1","item_weight":"0.5","wireless_desc":"<wapDesc/>","sell_point":"好穿"
}}})";

// The same item without the optional members.
const char kMinimalAnswer[] = R"({"item_get_response":{"item":{
  "title":"T","cid":1,"location":{"state":"","city":""},"price":"1.00","num":1,"valid_thru":14,
  "has_invoice":0,"has_warranty":1,"desc":"<p>plain.jpg</p>","props":"","props_name":"",
  "input_pids":"","input_str":"","property_alias":"","num_iid":42}}})";

// Cache and list hold texts in GBK while the log is UTF-8, so expected values with Chinese text
// pass through here for the first two but not for the log.
std::string gbk(const char* utf8) { return utf8_to_gbk(utf8); }

struct StoredRow {
  std::vector<std::string> package;
  ItemMedia media;
};

// Reads the item back through two queries, one for the package columns and one for the media
// texts. When there is no such row, package stays empty, so tests check its size before they index
// it.
StoredRow stored(const std::string& numId) {
  StoredRow row;
  cache_select_package_rows({numId}, [&](const PackageRowView& r) {
    // Copies the columns into strings of its own, so the row can be examined after the selection
    // has ended.
    row.package.assign(std::begin(r.columns), std::end(r.columns));
    return false;
  });
  cache_select_item_media(numId, &row.media);
  return row;
}

class ItemRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cache_open(home_.path(), nullptr), CacheOpenStatus::kOpened); }
  void TearDown() override { cache_close(); }

  ItemAnswer process(const std::string& body) {
    // Passes pointer and length, so an empty body arrives as length 0 and does not depend on a
    // terminator.
    return process_item_answer(body.data(), body.size(), "1");
  }

  ScopedHome home_;
  FakeFrontend fake_;
  // Must follow fake_, whose address it holds; members are destroyed in reverse order, so it goes
  // first.
  ScopedFrontend installed_{&fake_};
};

TEST_F(ItemRecordTest, ItemAnswerFillsEveryColumnLogsAndLists) {
  ItemAnswer answer = process(kFullAnswer);
  EXPECT_EQ(answer.kind, ItemAnswerKind::kItem);

  StoredRow row = stored("123456789012");
  // The values stand in the order of the stored columns. Booleans become "1" or "0", and a SKU
  // becomes price:quantity::properties, so 9.90, 5 and 1627207:28320 give
  // "9.90:5::1627207:28320;". The food members come out as contact, mix, period whatever their
  // order in the answer, and the member "unknown" is dropped.
  const std::vector<std::string> expected = {gbk("纯棉T恤 夏季新款"),
                                             "50000671",
                                             "1",
                                             gbk("浙江"),
                                             gbk("杭州"),
                                             "1",
                                             "59.00",
                                             "0",
                                             "300",
                                             "7",
                                             "1",
                                             "0",
                                             "1",
                                             "0",
                                             "20000:3275069;1627207:28320",
                                             gbk("20000:3275069:品牌:无"),
                                             "9.90:5::1627207:28320;10.50:0::1627207:28341;",
                                             "13021751",
                                             "X1",
                                             gbk("1627207:28320:大红"),
                                             "0",
                                             "123456789012",
                                             "0",
                                             gbk("contact:X;mix:水;period:180;"),
                                             "f1",
                                             "bulk:0.1",
                                             "0.5",
                                             gbk("好穿"),
                                             "",
                                             "",
                                             ""};
  EXPECT_EQ(row.package, expected);
  // Each picture address is followed by a semicolon, the last one included.
  EXPECT_EQ(row.media.picture,
            "https://img.example.test/1.jpg;https://img.example.test/2.jpg;"
            "https://img.example.test/3.jpg;");
  EXPECT_EQ(row.media.propImg, "1627207:28320|https://img.example.test/red.jpg;");
  // The suffix "_.webp" after an image name is removed: "a.jpg_.webp" becomes "a.jpg".
  EXPECT_EQ(row.media.description,
            "<p><img src=\"https://img.example.test/a.jpg\"><img "
            "src=\"https://img.example.test/b.png\"></p>");
  EXPECT_EQ(row.media.wirelessDesc, "<wapDesc/>");

  EXPECT_EQ(fake_.log_lines(), std::vector<std::string>{"纯棉T恤 夏季新款"});
  auto rows = fake_.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].numId, "123456789012");
  EXPECT_EQ(rows[0].title, gbk("纯棉T恤 夏季新款"));
  EXPECT_EQ(rows[0].price, "59.00");
  EXPECT_EQ(rows[0].state, 0);
}

TEST_F(ItemRecordTest, OptionalMembersMissingStoreEmptyText) {
  EXPECT_EQ(process(kMinimalAnswer).kind, ItemAnswerKind::kItem);
  StoredRow row = stored("42");
  // Proves that the row was found and makes the column indexes below valid.
  ASSERT_EQ(row.package.size(), static_cast<size_t>(kPackageColumnCount));
  for (int c :
       {kPkgFeatures, kPkgItemSize, kPkgItemWeight, kPkgSubtitle, kPkgSkuProps, kPkgFoodparame}) {
    EXPECT_EQ(row.package[c], "") << "column " << c;
  }
  // The flags are numbers in this answer and booleans in the full one; both forms end up as "0" or
  // "1".
  EXPECT_EQ(row.package[kPkgHasInvoice], "0");
  EXPECT_EQ(row.package[kPkgHasWarranty], "1");
  EXPECT_EQ(row.media.picture, "");
  EXPECT_EQ(row.media.propImg, "");
  EXPECT_EQ(row.media.wirelessDesc, "");
  EXPECT_EQ(row.media.description, "<p>plain.jpg</p>");
}

// Letter case is mixed in the wrapper keys, in required members and in optional ones, so the
// lookup has to ignore case at every depth the answer uses.
TEST_F(ItemRecordTest, KeysInAnotherLetterCaseAreRecognised) {
  std::string body = R"({"ITEM_GET_RESPONSE":{"Item":{
    "TITLE":"t","Cid":2,"LOCATION":{"State":"s","CITY":"c"},"Price":"3.00","NUM":1,
    "Valid_Thru":7,"HAS_INVOICE":false,"has_WARRANTY":true,"DESC":"d","PROPS":"p",
    "Props_Name":"pn","Input_Pids":"ip","INPUT_STR":"is","Property_Alias":"pa","NUM_IID":77,
    "Item_Imgs":{"ITEM_IMG":[{"URL":"u1"}]},"Sell_Point":"sp"}}})";
  EXPECT_EQ(process(body).kind, ItemAnswerKind::kItem);
  StoredRow row = stored("77");
  ASSERT_FALSE(row.package.empty());
  EXPECT_EQ(row.package[kPkgTitle], "t");
  EXPECT_EQ(row.package[kPkgLocationCity], "c");
  EXPECT_EQ(row.package[kPkgHasWarranty], "1");
  // The member "sell_point" is stored in the subtitle column.
  EXPECT_EQ(row.package[kPkgSubtitle], "sp");
  EXPECT_EQ(row.media.picture, "u1;");
}

TEST_F(ItemRecordTest, OutOfRangeNumbersAreHeldAtTheBounds) {
  std::string body = kMinimalAnswer;
  // The 7 is the length of the text "cid":1 with its quotes. The replacement 1e300 is a valid
  // double far above the 64-bit range, so it is held at the largest value.
  body.replace(body.find("\"cid\":1"), 7, "\"cid\":1e300");
  // -1e999 does not even fit a double, yet it must come out as the smallest 64-bit value instead
  // of failing the parse.
  body.replace(body.find("\"num\":1"), 7, "\"num\":-1e999");
  EXPECT_EQ(process(body).kind, ItemAnswerKind::kItem);
  StoredRow row = stored("42");
  ASSERT_FALSE(row.package.empty());
  EXPECT_EQ(row.package[kPkgCid], "9223372036854775807");
  EXPECT_EQ(row.package[kPkgNum], "-9223372036854775808");
}

// The desktop program runs with the locale of its environment: numbers still come
// out, and number texts are still read, with a '.'.
TEST_F(ItemRecordTest, NumbersAreTheSameUnderACommaDecimalLocale) {
  test::ScopedLocale german(test::kCommaDecimalLocale);
  // The locale is a matter of the machine's setup, so the test is skipped where it is missing.
  if (!german.ok()) GTEST_SKIP() << test::kCommaDecimalLocale << " is not installed";
  std::string body = kMinimalAnswer;
  // A price given as a JSON number has to be turned into text, and this is where a locale could
  // write "12,5".
  body.replace(body.find("\"price\":\"1.00\""), 14, "\"price\":12.5");
  // Here a text has to be read as a number. A reader that follows the locale would stop at the '.'
  // and get 1, so the row would not be found under "1500".
  body.replace(body.find("\"num_iid\":42"), 12, "\"num_iid\":\"1.5e3\"");
  EXPECT_EQ(process(body).kind, ItemAnswerKind::kItem);
  StoredRow row = stored("1500");
  ASSERT_FALSE(row.package.empty());
  EXPECT_EQ(row.package[kPkgPrice], "12.5");
}

TEST_F(ItemRecordTest, LongTextsAreKeptWholeInTheCacheAndCutAtCharactersInTheList) {
  // 1 + 30 * 2 = 61 bytes of GBK: the list keeps "a" and 29 characters.
  std::string title = "a";
  for (int i = 0; i < 30; ++i) title += "宝";
  std::string pictures;
  std::string expectedPictures;
  // Each address with its semicolon takes 52 to 55 bytes, so 2000 of them give more than 100,000
  // bytes of picture text.
  for (int i = 0; i < 2000; ++i) {
    std::string url = "https://img.example.test/imgextra/i" + std::to_string(i) + "/0123456789.jpg";
    // The comma goes before each entry but the first, which keeps the array valid JSON.
    pictures += std::string(i ? "," : "") + "{\"url\":\"" + url + "\"}";
    expectedPictures += url + ";";
  }
  std::string body = std::string(R"({"item_get_response":{"item":{"title":")") + title +
                     R"(😀","cid":1,"location":{"state":"","city":""},"price":"1234567890.1234567",)"
                     R"("num":1,"valid_thru":7,"has_invoice":0,"has_warranty":0,"desc":"",)"
                     R"("props":"","props_name":"","input_pids":"","input_str":"",)"
                     R"("property_alias":"","num_iid":5,"item_imgs":{"item_img":[)" +
                     pictures + "]}}}}";
  EXPECT_EQ(process(body).kind, ItemAnswerKind::kItem);
  StoredRow row = stored("5");
  ASSERT_FALSE(row.package.empty());
  // The emoji has no GBK form and is dropped; nothing after it is lost.
  EXPECT_EQ(row.package[kPkgTitle], gbk(title.c_str()));
  EXPECT_GT(row.media.picture.size(), 49152u);
  EXPECT_EQ(row.media.picture, expectedPictures);

  auto rows = fake_.rows();
  ASSERT_EQ(rows.size(), 1u);
  // 1 + 29 * 2 = 59. One byte more would be the first half of the 30th character.
  EXPECT_EQ(rows[0].title, gbk(title.c_str()).substr(0, 59));
  EXPECT_EQ(rows[0].price, "1234567890.1234567");  // 18 bytes fit
}

// A service message that the item was not found or was deleted means gone, and one with "请等待 "
// including its space means wait; other messages are errors. Just the wait kind carries a text, in
// GBK, for the dialog. Answers of an unexpected shape are logged with their body.
TEST_F(ItemRecordTest, OtherAnswersAreClassifiedAndLogged) {
  // 300 bytes, more than the 256 that the log shows of an unreadable body.
  const std::string longBody(300, 'x');
  struct Case {
    const char* what;
    std::string body;
    ItemAnswerKind kind;
    std::vector<std::string> log;
    std::string waitText;
  } cases[] = {
      {"gone",
       R"({"error_response":{"code":15,"sub_msg":"没有找到宝贝"}})",
       ItemAnswerKind::kGone,
       {"错误:没有找到宝贝\n"},
       ""},
      {"deleted",
       R"({"error_response":{"sub_msg":"该宝贝已被删除"}})",
       ItemAnswerKind::kGone,
       {"错误:该宝贝已被删除\n"},
       ""},
      {"wait",
       R"({"error_response":{"sub_msg":"请等待 30 秒"}})",
       ItemAnswerKind::kWait,
       {"错误:请等待 30 秒\n"},
       gbk("请等待 30 秒")},
      {"wait needs the space",
       R"({"error_response":{"sub_msg":"请等待30秒"}})",
       ItemAnswerKind::kError,
       {"错误:请等待30秒\n"},
       ""},
      {"other service error",
       R"({"error_response":{"sub_msg":"服务繁忙"}})",
       ItemAnswerKind::kError,
       {"错误:服务繁忙\n"},
       ""},
      {"service error without sub_msg",
       R"({"error_response":{}})",
       ItemAnswerKind::kError,
       {"错误:\n"},
       ""},
      {"other JSON",
       R"({"x":1})",
       ItemAnswerKind::kError,
       {"错误:宝贝的JSON数据存在问题", R"({"x":1})"},
       ""},
      {"not JSON",
       "<html>502</html>",
       ItemAnswerKind::kError,
       {"错误: 无法解析宝贝的JSON数据", "<html>502</html>"},
       ""},
      {"not JSON, long",
       longBody,
       ItemAnswerKind::kError,
       {"错误: 无法解析宝贝的JSON数据", std::string(256, 'x')},
       ""},
      {"empty", "", ItemAnswerKind::kError, {"错误: 无法解析宝贝的JSON数据", ""}, ""},
      {"response without item",
       R"({"item_get_response":{}})",
       ItemAnswerKind::kError,
       {"错误:宝贝的JSON数据存在问题 (缺少 item)", R"({"item_get_response":{}})"},
       ""},
  };
  for (const Case& c : cases) {
    // A new frontend per case, so its log holds the lines of this case alone. It is declared
    // before the object that installs it and so outlives it.
    FakeFrontend fake;
    ScopedFrontend installed(&fake);
    ItemAnswer answer = process(c.body);
    EXPECT_EQ(answer.kind, c.kind) << c.what;
    EXPECT_EQ(answer.waitTextGbk, c.waitText) << c.what;
    EXPECT_EQ(fake.log_lines(), c.log) << c.what;
    EXPECT_EQ(fake.row_count(), 0) << c.what;
  }
}

TEST_F(ItemRecordTest, ItemLackingARequiredMemberIsAnErrorAnswer) {
  // Each piece includes its trailing comma, so the remaining text is still valid JSON and the
  // error comes from the missing member, not from the parser. Members such as input_pids may be
  // empty but must be present.
  const char* required[] = {"\"title\":\"T\",",
                            "\"cid\":1,",
                            "\"state\":\"\",",
                            "\"price\":\"1.00\",",
                            "\"num\":1,",
                            "\"has_invoice\":0,",
                            "\"desc\":\"<p>plain.jpg</p>\",",
                            "\"input_pids\":\"\",",
                            "\"property_alias\":\"\","};
  for (const char* piece : required) {
    std::string body = kMinimalAnswer;
    size_t at = body.find(piece);
    // Stops the test if a piece no longer matches the sample answer; otherwise erase would be
    // called with an invalid position.
    ASSERT_NE(at, std::string::npos) << piece;
    body.erase(at, std::strlen(piece));
    FakeFrontend fake;
    ScopedFrontend installed(&fake);
    EXPECT_EQ(process(body).kind, ItemAnswerKind::kError) << piece;
    EXPECT_EQ(fake.row_count(), 0);
    ASSERT_EQ(fake.log_lines().size(), 2u);
    EXPECT_EQ(fake.log_lines()[0].rfind("错误:宝贝的JSON数据存在问题", 0), 0u);
  }
  CachedItem item;
  // Checked once after the loop: none of the incomplete answers left a row behind.
  EXPECT_EQ(cache_lookup("42", &item), 0);
}

TEST_F(ItemRecordTest, WithoutACacheTheItemIsStillListed) {
  // TearDown closes the cache once more, so cache_close has to accept a cache that is already
  // closed.
  cache_close();
  EXPECT_EQ(process(kMinimalAnswer).kind, ItemAnswerKind::kItem);
  EXPECT_EQ(fake_.row_count(), 1);
}

TEST_F(ItemRecordTest, AFailedInsertionEndsTheProgram) {
  // A trigger makes the step fail after the statement was prepared.
  ASSERT_EQ(sqlite3_exec(cacheDb,
                         "create trigger refuse before insert on cache begin "
                         "select raise(abort, 'refused'); end",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The statement runs in a child process, so the exit with code 255 does not end the test
  // program.
  EXPECT_EXIT(process(kMinimalAnswer), ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace zuzi
