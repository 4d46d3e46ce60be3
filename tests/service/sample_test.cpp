// The bundled sample (service/sample): the catalog parses and holds what the package
// job must meet, the picture recipes cover every address, items.txt and shops.json
// point into the catalog. ZUZI_NEEDS_SERVICE
#define PCRE2_CODE_UNIT_WIDTH 8
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <pcre2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "package/item_rules.h"
#include "support/service_process.h"
#include "util/text.h"

namespace zuzi::test {
namespace {

namespace fs = std::filesystem;

// unique_ptr calls this for a non-null pointer only, and cJSON_Delete frees the whole tree.
// Pointers got from a tree by name or by iteration are borrowed and die with the Json that holds
// the root.
struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A file that can't be opened reads as an empty string, so a missing sample file shows up later as
// a failed size or parse check. Binary mode keeps the bytes as they are on disk.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Group `group` of every match of a caseless pattern.
std::vector<std::string> matches(const std::string& pattern, const std::string& subject,
                                 int group) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                   PCRE2_CASELESS, &error, &offset, nullptr);
  // EXPECT only records a bad pattern and goes on, so the null check below is still needed to
  // leave before matching.
  EXPECT_NE(code, nullptr) << pattern;
  std::vector<std::string> found;
  if (!code) return found;
  // Eight pairs hold the whole match and groups 1 to 7. The largest group asked for in these tests
  // is 4.
  pcre2_match_data* data = pcre2_match_data_create(8, nullptr);
  size_t start = 0;
  // pcre2_match returns one more than the highest group set and a negative number when nothing
  // matches, so the comparison both ends the scan and makes sure the pair for `group` was filled.
  // A start equal to the size is still valid, as an empty match may sit at the end.
  while (start <= subject.size() && pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                                subject.size(), start, 0, data, nullptr) > group) {
    const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
    if (v[2 * group] != PCRE2_UNSET)
      found.push_back(subject.substr(v[2 * group], v[2 * group + 1] - v[2 * group]));
    // An empty match would be found again at the same place for ever, so the scan then steps one
    // byte past it.
    start = v[1] > v[0] ? v[1] : v[1] + 1;
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return found;
}

// The description picture forms the package job recognises.
const char* kDescriptionPatterns[] = {
    R"(<img [^>]*src[ ]*=[ ]*["]+[ ]*((http[s]?:)?//[^"]*))",
    R"(<img [^>]*src[ ]*=[ ]*[']+[ ]*((http[s]?:)?//[^']*))",
    R"(<img [^>]*[ ]*src[ ]*=[ ]*((http[s]?:)?//[^ |>]*))",
    R"(background[ ]*=[ ]*["]+[ ]*((http[s]?:)?//[^"]*))",
    R"(background[ ]*=[ ]*[']+[ ]*((http[s]?:)?//[^']*))",
    R"(background[ ]*=[ ]*((http[s]?:)?//[^ |>]*))",
    R"(background[ ]*:[ ]*url[ ]*\([ ]*["]+[ ]*((http[s]?:)?//[^"]*))",
    R"(background[ ]*:[ ]*url[ ]*\([ ]*[']+[ ]*((http[s]?:)?//[^']*))",
    R"(background[ ]*:[ ]*url[ ]*\([ ]*((http[s]?:)?//[^\)]*))",
};
// Here the address is the text between the opening and closing tag, not an attribute, so group 1
// runs up to the next angle bracket.
const char* kMobilePattern = R"(<img[^>]*>((http[s]?:)?//[^<]*)</img>)";
// The catalog writes {origin}; the service answers it with its own address.
const std::string kOrigin = "http://127.0.0.1:18765";
// Built from kOrigin and so must stay below it: objects at namespace scope in one source file are
// initialised in the order of their definitions.
const std::string kPictureBase = kOrigin + "/site/img/";

// Fixture that loads the catalog and the picture recipes once for the suite. The tests share both
// maps and only read them, so they can run in any order.
class SampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    items_ = new std::map<std::string, Json>;
    for (const auto& entry : fs::directory_iterator(sample_service_root() / "items")) {
      // A file that does not parse is kept as a null Json under its id, so the catalog test can
      // name the item that failed.
      Json json(cJSON_Parse(read_text(entry.path()).c_str()));
      (*items_)[entry.path().stem().string()] = std::move(json);
    }
    recipes_ = new std::map<std::string, std::string>;
    std::istringstream lines(read_text(sample_service_root() / "site" / "pictures.txt"));
    for (std::string line; std::getline(lines, line);) {
      // The key is the text before the first space, or the whole line if there is none. The value
      // is the full line, because later tests look in it for the arrow of a moved picture and for
      // words such as "alpha".
      if (line.empty() || line[0] == '#') continue;
      (*recipes_)[line.substr(0, line.find(' '))] = line;
    }
  }
  // Deleting the item map also frees each cJSON tree through JsonDeleter.
  static void TearDownTestSuite() {
    delete items_;
    delete recipes_;
  }

  // A string member with {origin} filled in as the service does.
  static std::string text(const cJSON* object, const char* name) {
    // cJSON returns null for a missing member or a null object, and cJSON_IsString is false for
    // null. A missing, null or non-string member therefore reads as an empty string, and callers
    // may pass the result of a failed lookup.
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
    std::string value = cJSON_IsString(member) ? member->valuestring : "";
    // 8 is the length of the placeholder. The loop ends because the inserted origin does not
    // contain the placeholder itself.
    for (size_t p; (p = value.find("{origin}")) != std::string::npos;) value.replace(p, 8, kOrigin);
    return value;
  }

  // Every picture address of an item: main, property, description and mobile pictures.
  static std::vector<std::string> picture_addresses(const cJSON* item) {
    std::vector<std::string> addresses;
    for (const auto& [outer, inner] :
         {std::pair{"item_imgs", "item_img"}, {"prop_imgs", "prop_img"}}) {
      const cJSON* entry = nullptr;
      // The macro runs zero times for a null array, so an item without one of these picture lists
      // just adds nothing.
      cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(
                                    cJSON_GetObjectItemCaseSensitive(item, outer), inner)) {
        addresses.push_back(text(entry, "url"));
      }
    }
    std::string desc = text(item, "desc");
    // Cut the suffix (6 characters) before matching, so that "a.jpg_.webp" is collected as
    // "a.jpg", the form under which recipes are looked up.
    for (size_t p; (p = desc.find("_.webp")) != std::string::npos;) desc.erase(p, 6);
    for (const char* pattern : kDescriptionPatterns)
      for (const auto& address : matches(pattern, desc, 1)) addresses.push_back(address);
    for (const auto& address : matches(kMobilePattern, text(item, "wireless_desc"), 1))
      addresses.push_back(address);
    // The list may hold an address more than once, for instance when a picture is both a main
    // picture and part of the description.
    return addresses;
  }

  static std::map<std::string, Json>* items_;
  static std::map<std::string, std::string>* recipes_;
};

std::map<std::string, Json>* SampleTest::items_ = nullptr;
std::map<std::string, std::string>* SampleTest::recipes_ = nullptr;

TEST_F(SampleTest, CatalogItemsParseWithEveryMemberTheMappingReads) {
  ASSERT_GE(items_->size(), 20u);
  const char* strings[] = {"title",      "price",      "desc",      "props",
                           "props_name", "input_pids", "input_str", "property_alias"};
  const char* numbers[] = {"cid", "num", "valid_thru", "num_iid"};
  for (const auto& [id, item] : *items_) {
    SCOPED_TRACE(id);
    // ASSERT leaves the test at a null or non-object item, before the lookups below are made on
    // it.
    ASSERT_TRUE(cJSON_IsObject(item.get()));
    for (const char* name : strings)
      EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(item.get(), name))) << name;
    for (const char* name : numbers)
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(item.get(), name))) << name;
    for (const char* name : {"has_invoice", "has_warranty"})
      EXPECT_TRUE(cJSON_IsBool(cJSON_GetObjectItemCaseSensitive(item.get(), name))) << name;
    const cJSON* location = cJSON_GetObjectItemCaseSensitive(item.get(), "location");
    EXPECT_FALSE(text(location, "state").empty());
    EXPECT_FALSE(text(location, "city").empty());
    // The file name is the id, written in full.
    char digits[32];
    // An id such as 610000000001 does not fit cJSON's valueint, so the double is used. It holds
    // whole numbers exactly up to 2^53, and "%.0f" prints them without decimals or exponent, which
    // std::to_string would not.
    std::snprintf(digits, sizeof digits, "%.0f",
                  cJSON_GetObjectItemCaseSensitive(item.get(), "num_iid")->valuedouble);
    EXPECT_EQ(id, digits);
    // SKUs are optional: an item without them skips this loop, while each SKU present must have a
    // price, a quantity and properties.
    const cJSON* sku = nullptr;
    cJSON_ArrayForEach(sku, cJSON_GetObjectItemCaseSensitive(
                                cJSON_GetObjectItemCaseSensitive(item.get(), "skus"), "sku")) {
      EXPECT_FALSE(text(sku, "price").empty());
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(sku, "quantity")));
      EXPECT_FALSE(text(sku, "properties").empty());
    }
    const cJSON* images = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(item.get(), "item_imgs"), "item_img");
    // The array size of a null pointer is 0, so an item with no picture list fails here like one
    // with an empty list.
    EXPECT_GE(cJSON_GetArraySize(images), 1);
  }
}

TEST_F(SampleTest, CatalogCoversTheCasesThePackageMustMeet) {
  // Names of optional members seen in at least one item. No single item needs all six; the catalog
  // as a whole does.
  std::set<std::string> optional;
  bool quoteTitle = false, nonGbkTitle = false, webp = false, link = false, skipped = false;
  std::vector<int> patternUse(std::size(kDescriptionPatterns), 0);
  std::map<std::string, std::set<std::string>> usedBy;  // description picture -> items
  int mobile = 0;
  for (const auto& [id, item] : *items_) {
    for (const char* name :
         {"features", "item_size", "item_weight", "wireless_desc", "sell_point", "food_security"})
      if (cJSON_GetObjectItemCaseSensitive(item.get(), name)) optional.insert(name);
    const std::string title = text(item.get(), "title");
    quoteTitle |= title.find('"') != std::string::npos;
    // A title with a character that GBK can't carry comes back changed from the round trip, which
    // is how such a title is recognised.
    nonGbkTitle |= gbk_to_utf8(utf8_to_gbk(title)) != title;
    const std::string desc = text(item.get(), "desc");
    webp |= desc.find("_.webp") != std::string::npos;
    link |= desc.find("href=") != std::string::npos;
    skipped |= desc.find(".skip-a.example.test/") != std::string::npos;
    // The description is matched with its "_.webp" suffixes still in place, unlike in
    // picture_addresses(). An address with the suffix and the same one without it therefore count
    // as two pictures.
    for (size_t i = 0; i < std::size(kDescriptionPatterns); ++i) {
      const auto found = matches(kDescriptionPatterns[i], desc, 1);
      patternUse[i] += static_cast<int>(found.size());
      // A set of ids, so a picture repeated inside one item still counts as used by one item.
      for (const auto& address : found) usedBy[address].insert(id);
    }
    if (!matches(kMobilePattern, text(item.get(), "wireless_desc"), 1).empty()) ++mobile;
  }
  EXPECT_EQ(optional.size(), 6u);
  EXPECT_TRUE(quoteTitle);
  EXPECT_TRUE(nonGbkTitle);
  EXPECT_TRUE(webp);
  EXPECT_TRUE(link);
  EXPECT_TRUE(skipped);
  for (size_t i = 0; i < patternUse.size(); ++i) EXPECT_GT(patternUse[i], 0) << "pattern " << i + 1;
  EXPECT_GE(mobile, 3);
  size_t shared = 0;
  // The comparison adds 1 or 0: addresses used by 1, 2 and 3 items give shared = 2.
  for (const auto& [address, users] : usedBy) shared += users.size() > 1;
  EXPECT_GE(shared, 2u);
}

TEST_F(SampleTest, EveryPictureAddressHasARecipeExceptTheDeliberateFailures) {
  std::set<std::string> missing;
  for (const auto& [id, item] : *items_) {
    for (const std::string& address : picture_addresses(item.get())) {
      SCOPED_TRACE(id + " " + address);
      // These addresses are not under the sample's picture base, so they must be passed over
      // before the prefix check, which would end the test.
      if (address.find(".skip-") != std::string::npos) continue;
      // rfind with position 0 can match at the start only, which makes it a prefix test.
      ASSERT_EQ(address.rfind(kPictureBase, 0), 0u);
      // Recipe keys start at "img/": the picture base followed by "i01-1.jpg" becomes
      // "img/i01-1.jpg".
      const std::string path = "img/" + address.substr(kPictureBase.size());
      if (!recipes_->count(path)) missing.insert(path);
    }
  }
  // An address may lack a recipe only if its name says so, which tells a deliberate failure from a
  // typing error in the catalog.
  for (const auto& path : missing) EXPECT_EQ(path.rfind("img/missing-", 0), 0u) << path;
  // Moved pictures lead to a recipe once the "_.webp" suffix is cut, as the fetch does.
  int moved = 0;
  for (const auto& [path, line] : *recipes_) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++moved;
    // The arrow with its two spaces is 4 characters, and the target is the rest of the line:
    // "img/a.jpg -> img/b.jpg_.webp" must lead to the key "img/b.jpg".
    std::string target = line.substr(arrow + 4);
    // The length is checked first because the subtraction is unsigned and would wrap for a shorter
    // target.
    if (target.size() > 6 && target.compare(target.size() - 6, 6, "_.webp") == 0)
      target.resize(target.size() - 6);
    EXPECT_TRUE(recipes_->count(target)) << line;
  }
  EXPECT_GE(moved, 1);
  EXPECT_GE(missing.size(), 1u);
  EXPECT_TRUE(recipes_->count("img/placeholder.jpg"));
}

TEST_F(SampleTest, PicturesOfEveryKindTheNormalisationMeets) {
  ServiceProcess service(sample_service_root());
  ASSERT_TRUE(service.ok()) << service.error();
  // Main pictures: a large JPEG, a large transparent PNG, an animated GIF, a BMP.
  struct Case {
    std::string path;
    std::string type;
    // The body must be larger than this many bytes; 0 asks only for a body that is not empty.
    size_t above;
  };
  const Case cases[] = {
      {"img/i01-1.jpg", "image/jpeg", 512000},  {"img/i02-1.png", "image/png", 512000},
      {"img/i04-2.gif", "image/gif", 0},        {"img/i05-2.bmp", "image/bmp", 512000},
      {"img/placeholder.jpg", "image/jpeg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(recipes_->count(c.path));
    const ServiceReply reply = service.fetch("/site/" + c.path);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    EXPECT_GT(reply.body.size(), c.above);
  }
  // Both names are among the cases above, where a missing recipe ends the test, so at() finds
  // them. The leading space makes the word a separate one in the recipe line.
  EXPECT_NE(recipes_->at("img/i04-2.gif").find(" animated"), std::string::npos);
  EXPECT_NE(recipes_->at("img/i02-1.png").find(" alpha"), std::string::npos);
  EXPECT_EQ(service.fetch("/site/img/missing-404.jpg").status, 404);
  // Every maker page of the default settings is there.
  for (const char* page : {"index", "help", "unpack", "update"})
    EXPECT_EQ(service.fetch(std::string("/site/maker/") + page + ".html").status, 200) << page;
  EXPECT_EQ(service.fetch("/site/sec/").status, 200);
}

TEST_F(SampleTest, ItemsListPointsIntoTheCatalogInTheFormsSellersPaste) {
  const std::string list = read_text(sample_service_root() / "items.txt");
  const std::string pattern = R"((taobao|tmall)\.(com|hk)/[\S]+[?|&](id|item_num_id)=(\d+))";
  // Group 4 is the digits. The greedy run of non-spaces gives back only as much as it must, so in
  // a link with several parameters the last matching id is taken, and a match can't run on into
  // the next link.
  const auto ids = matches(pattern, list, 4);
  ASSERT_GE(ids.size(), 20u);
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_LT(distinct.size(), ids.size());  // one repeat
  for (const auto& id : ids) EXPECT_TRUE(items_->count(id)) << id;
  EXPECT_NE(list.find("item.taobao.com/item.htm?"), std::string::npos);
  EXPECT_NE(list.find("detail.tmall.com/item.htm?"), std::string::npos);
  EXPECT_NE(list.find("&id="), std::string::npos);  // id after other parameters
}

// The catalog follows the marketplace's item rules (an item with SKUs has their quantity
// sum as num), except the items of items-findings.txt, each kept to show one finding.
TEST_F(SampleTest, CatalogFollowsTheItemRulesExceptTheFindingsItems) {
  const std::string list = read_text(sample_service_root() / "items-findings.txt");
  const auto findingIds = matches(R"(id=(\d+))", list, 1);
  const std::set<std::string> findings(findingIds.begin(), findingIds.end());
  ASSERT_GE(findings.size(), 8u);
  const std::string main = read_text(sample_service_root() / "items.txt");
  for (const auto& id : findings) {
    EXPECT_TRUE(items_->count(id)) << id;
    // The search is for the bare digits anywhere in items.txt, so the two lists must stay apart
    // even in remarks.
    EXPECT_EQ(main.find(id), std::string::npos) << id;
  }
  for (const auto& [id, item] : *items_) {
    if (findings.count(id)) continue;
    SCOPED_TRACE(id);
    std::string skuProps;
    const cJSON* sku = nullptr;
    cJSON_ArrayForEach(sku, cJSON_GetObjectItemCaseSensitive(
                                cJSON_GetObjectItemCaseSensitive(item.get(), "skus"), "sku")) {
      // Each SKU becomes "price:quantity::properties;". A price of 12.50, a quantity of 3 and
      // properties "1:2" give "12.50:3::1:2;". The cast to a whole number keeps decimals out of
      // the quantity.
      skuProps += text(sku, "price") + ":" +
                  std::to_string(static_cast<int64_t>(
                      cJSON_GetObjectItemCaseSensitive(sku, "quantity")->valuedouble)) +
                  "::" + text(sku, "properties") + ";";
    }
    // The rules get the title as it looks after a trip through GBK, so a character GBK can't carry
    // is judged by what replaces it.
    const std::string title = gbk_to_utf8(utf8_to_gbk(text(item.get(), "title")));
    const std::string price = text(item.get(), "price");
    const std::string num = std::to_string(
        static_cast<int64_t>(cJSON_GetObjectItemCaseSensitive(item.get(), "num")->valuedouble));
    std::vector<std::string> broken;
    for (const RuleBreak& b :
         item_rule_breaks({title, price, num, text(item.get(), "desc"), text(item.get(), "props"),
                           skuProps, text(item.get(), "property_alias")})) {
      broken.push_back(rule_break_text(b));
    }
    // front() on an empty vector would be undefined, but the streamed part is evaluated only when
    // the expectation fails, and then there is at least one entry.
    EXPECT_TRUE(broken.empty()) << broken.front();
  }
}

TEST_F(SampleTest, ShopsListCatalogItemsInEveryForm) {
  Json shops(cJSON_Parse(read_text(sample_service_root() / "shops.json").c_str()));
  ASSERT_TRUE(shops);
  std::set<std::string> forms;
  bool tmallHost = false, empty = false;
  const cJSON* shop = nullptr;
  cJSON_ArrayForEach(shop, cJSON_GetObjectItemCaseSensitive(shops.get(), "shops")) {
    tmallHost |= text(shop, "host").find(".tmall.") != std::string::npos;
    const cJSON* category = nullptr;
    cJSON_ArrayForEach(category, cJSON_GetObjectItemCaseSensitive(shop, "categories")) {
      forms.insert(text(category, "form"));
      const cJSON* items = cJSON_GetObjectItemCaseSensitive(category, "items");
      // A category without an "items" member also has size 0 and counts as empty.
      empty |= cJSON_GetArraySize(items) == 0;
      const cJSON* id = nullptr;
      cJSON_ArrayForEach(id, items) EXPECT_TRUE(items_->count(id->valuestring)) << id->valuestring;
    }
  }
  // Equality asks for all three forms and no other. A category without a form would add an empty
  // string and fail here.
  EXPECT_EQ(forms, (std::set<std::string>{"list", "async", "login"}));
  EXPECT_TRUE(tmallHost);
  EXPECT_TRUE(empty);
}

}  // namespace
}  // namespace zuzi::test
