/*
 * Tests the steps that turn item descriptions into package texts: collecting picture addresses
 * from desktop and mobile descriptions, rewriting them to local paths, composing the picture2
 * string and storing the results in the cache. An extracted address list and a map from address to
 * saved name or path drive the rewriting, and an empty map value stands for a failed picture. The
 * results also depend on the installed settings, which supply the placeholder address and the path
 * style, so the fixture puts the defaults back around its tests.
 */
#include "package/desc_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "items/cache_store.h"
#include "support/scoped_home.h"
#include "util/hash_map.h"
#include "util/ptr_list.h"
#include "util/text.h"

namespace zuzi {
namespace {

// Copies the entries into strings, so that a whole list is compared by value and in order rather
// than by pointer.
std::vector<std::string> strings_of(const PtrList* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list->count; ++i) out.emplace_back(static_cast<char*>(list->items[i]));
  return out;
}

// A list for one test, filled with heap copies made by strdup, so that its entries are not
// pointers into string literals.
struct OwnedList {
  PtrListOwner owner{ptr_list_new_default()};
  explicit OwnedList(std::initializer_list<const char*> items = {}) {
    for (const char* s : items) ptr_list_append(owner.list, strdup(s));
  }
  PtrList* get() const { return owner.list; }
};

struct OwnedMap {
  HashMap* map = hash_map_new(str_hash, str_equal, 64, 0.75f);
  explicit OwnedMap(std::initializer_list<std::pair<const char*, const char*>> entries = {}) {
    for (const auto& [k, v] : entries) hash_map_put(map, strdup(k), strdup(v));
  }
  ~OwnedMap() { hash_map_free(map, 1); }
  // Copying is ruled out because two objects holding the same map would both free it in their
  // destructors.
  OwnedMap(const OwnedMap&) = delete;
  OwnedMap& operator=(const OwnedMap&) = delete;
};

// Settings are shared by the whole process. Resetting them on both sides keeps the wine and
// Windows import folders of one test from changing the paths or placeholder another one expects.
class DescImagesTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_install(default_settings()); }
  void TearDown() override { settings_install(default_settings()); }
};

TEST_F(DescImagesTest, DescriptionAddressesInOrderOfFirstFind) {
  const std::string placeholder = default_settings().placeholderImageUrl;
  struct Case {
    std::string description;
    std::vector<std::string> expected;
  };
  // In the first case the img address is expected ahead of the background address, although the
  // background stands earlier in the text: order follows the patterns, not the position. The other
  // cases cover upper-case tags, an unquoted address ending at a space, blanks trimmed inside
  // quotes, and a scheme whose case is kept. The skip-a address, the placeholder, an ftp address
  // and a tag without a space before src yield nothing.
  const Case cases[] = {
      // Pattern 1 finds the address before pattern 7 finds it again; pattern 8 adds one.
      {R"~(<div style="background:url('//b.example.test/x.jpg')"><img src="http://a.example.test/1.jpg">)~"
       R"(<p style='background: url("http://a.example.test/1.jpg")'>)",
       {"http://a.example.test/1.jpg", "//b.example.test/x.jpg"}},
      {"<IMG SRC='//img.example.test/a.jpg'>", {"//img.example.test/a.jpg"}},
      {"<img src=http://a.example.test/b.jpg width=10>", {"http://a.example.test/b.jpg"}},
      {R"(<img alt="" src = "  HTTPS://c.example.test/e.jpg" /><td background="https://c.example.test/d.png">)",
       {"HTTPS://c.example.test/e.jpg", "https://c.example.test/d.png"}},
      {"<table background=//t.example.test/bg.gif><tr style=\"background :url( "
       "//t.example.test/u.gif)\">",
       {"//t.example.test/bg.gif", "//t.example.test/u.gif"}},
      {R"(<img src="http://x.skip-a.example.test/a.jpg"><img src="http://keep.example.test/k.jpg">)"
       R"(<img src=")" +
           placeholder + R"(">)",
       {"http://keep.example.test/k.jpg"}},
      {"<img src=\"ftp://a.example.test/no.jpg\"><imgsrc=\"http://a.example.test/no.jpg\">", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    OwnedList list;
    // Finding no address still counts as success, as the last two cases show with an empty list.
    ASSERT_TRUE(extract_description_images(c.description, list.get()));
    EXPECT_EQ(strings_of(list.get()), c.expected);
  }
}

// Unlike the desktop extraction, this one keeps a skip address (skip-b). A repeated address is
// listed once, an img tag may carry attributes or be upper case, and the ftp address is left out.
TEST_F(DescImagesTest, MobileAddressesWithoutSkipTest) {
  OwnedList list;
  ASSERT_TRUE(extract_wireless_images(
      "<wapDesc><img>http://m.example.test/1.jpg</img><img size=\"750x500\">//m.example.test/2.jpg"
      "</img><IMG>http://m.skip-b.example.test/3.jpg</IMG><img>http://m.example.test/1.jpg</img>"
      "<img>ftp://m.example.test/4.jpg</img></wapDesc>",
      list.get()));
  EXPECT_EQ(strings_of(list.get()),
            (std::vector<std::string>{"http://m.example.test/1.jpg", "//m.example.test/2.jpg",
                                      "http://m.skip-b.example.test/3.jpg"}));
}

TEST_F(DescImagesTest, DescriptionRewrittenToLocalPathsAndPlaceholder) {
  const std::string placeholder = default_settings().placeholderImageUrl;
  // The addresses overlap on purpose. Replacing p.jpg first everywhere would turn the second
  // picture into /out/pack/desc/1.jpg_400x400.jpg, and replacing the scheme-less address inside
  // the first would leave http:/out/pack/desc/3.jpg.
  const std::string description =
      R"(<img src="http://a.example.test/p.jpg"><img src="http://a.example.test/p.jpg_400x400.jpg">)"
      R"(<img src="//a.example.test/p.jpg"><img src="http://a.example.test/bad.jpg">)"
      R"~(<p style="background:url('http://a.example.test/p.jpg')">)~"
      R"(<img src="http://x.skip-c.example.test/s.jpg"><a href="http://a.example.test/bad.jpg">)";
  OwnedList images;
  ASSERT_TRUE(extract_description_images(description, images.get()));
  // The shorter addresses are leading or inner parts of the longer ones.
  ASSERT_EQ(strings_of(images.get()),
            (std::vector<std::string>{"http://a.example.test/p.jpg",
                                      "http://a.example.test/p.jpg_400x400.jpg",
                                      "//a.example.test/p.jpg", "http://a.example.test/bad.jpg"}));
  OwnedMap map{{"http://a.example.test/p.jpg", "/out/pack/desc/1.jpg"},
               {"http://a.example.test/p.jpg_400x400.jpg", "/out/pack/desc/2.jpg"},
               {"//a.example.test/p.jpg", "/out/pack/desc/3.jpg"},
               {"http://a.example.test/bad.jpg", ""}};
  // The empty map value for bad.jpg becomes the placeholder, in the link's href as well as in the
  // img tag. The skip-c address was not extracted, so it stays remote.
  EXPECT_EQ(rewrite_description(description, images.get(), map.map),
            R"(<img src="/out/pack/desc/1.jpg"><img src="/out/pack/desc/2.jpg">)"
            R"(<img src="/out/pack/desc/3.jpg"><img src=")" +
                placeholder +
                R"(">)"
                R"~(<p style="background:url('/out/pack/desc/1.jpg')">)~"
                R"(<img src="http://x.skip-c.example.test/s.jpg"><a href=")" +
                placeholder + R"(">)");
  // Nothing to replace: the text comes back as it was.
  OwnedList none;
  EXPECT_EQ(rewrite_description("<p>plain</p>", none.get(), map.map), "<p>plain</p>");
}

TEST_F(DescImagesTest, LocalPathsAreGbkInTheConfiguredStyle) {
  const std::string pathUtf8 = "/home/卖家/out/包/desc/a.jpg";
  EXPECT_EQ(description_local_path(pathUtf8), utf8_to_gbk(pathUtf8));
  // The round trip shows that no character was lost in the conversion to GBK.
  EXPECT_EQ(gbk_to_utf8(description_local_path(pathUtf8)), pathUtf8);
  EXPECT_TRUE(path_fits_gbk(pathUtf8));
  EXPECT_FALSE(path_fits_gbk("/home/seller/out/\xF0\x9F\x98\x80/pack"));  // an emoji

  Settings wine = default_settings();
  wine.importFolder = "wine";
  settings_install(wine);
  // The wine style puts Z: in front of the full path and turns the slashes round. Comparing after
  // conversion back to UTF-8 lets the expected text be written in this file's own encoding.
  EXPECT_EQ(gbk_to_utf8(description_local_path(pathUtf8)), "Z:\\home\\卖家\\out\\包\\desc\\a.jpg");

  Settings windows = default_settings();
  windows.importFolder = "D:/淘宝数据包/";
  settings_install(windows);
  // With a Windows folder configured, the last three parts of the path (package folder, desc, file
  // name) are kept and put below that folder; /home/卖家/out is dropped.
  EXPECT_EQ(gbk_to_utf8(description_local_path(pathUtf8)), "D:\\淘宝数据包\\包\\desc\\a.jpg");
  // The rewrite below reads the installed style, so wine must be back in place; with the Windows
  // settings the path would start with D: instead.
  settings_install(wine);

  OwnedList images{"http://a.example.test/1.jpg"};
  OwnedMap map{{"http://a.example.test/1.jpg", "/out/pack/desc/1.jpg"}};
  EXPECT_EQ(rewrite_description("<img src=\"http://a.example.test/1.jpg\">", images.get(), map.map),
            "<img src=\"Z:\\out\\pack\\desc\\1.jpg\">");
}

TEST_F(DescImagesTest, MobileRewriteReplacesSavedAndRemovesFailedElements) {
  const std::string wireless =
      "<wapDesc><img>http://m.example.test/ok.jpg</img><img>http://m.example.test/bad.jpg</img>"
      "<img "
      "size=\"1\">http://m.example.test/bad2.jpg</img><img>http://m.example.test/gone.jpg</img>"
      "</wapDesc>";
  OwnedList images;
  ASSERT_TRUE(extract_wireless_images(wireless, images.get()));
  ASSERT_EQ(images.get()->count, 4);
  // gone.jpg has no map entry at all (treated as failed).
  OwnedMap map{{"http://m.example.test/ok.jpg", "/out/pack/desc/ok.jpg"},
               {"http://m.example.test/bad.jpg", ""},
               {"http://m.example.test/bad2.jpg", ""}};
  // The bare elements of bad.jpg and gone.jpg disappear whole, while the failed bad2.jpg, whose
  // tag has a size attribute, keeps its element and its remote address.
  EXPECT_EQ(rewrite_wireless_desc(wireless, images.get(), map.map),
            "<wapDesc><img>/out/pack/desc/ok.jpg</img>"
            "<img size=\"1\">http://m.example.test/bad2.jpg</img></wapDesc>");
}

TEST_F(DescImagesTest, Picture2ListsWrittenPicturesOnly) {
  OwnedList mainPictures{"http://p.example.test/a.jpg", "http://p.example.test/b.jpg",
                         "http://p.example.test/c.jpg", "http://p.example.test/unmapped.jpg"};
  OwnedList skuPictures{"1627207:28320|http://p.example.test/s1.jpg", "no-bar-entry",
                        "1627207:28321|http://p.example.test/b.jpg",
                        "1627207:28322|http://p.example.test/a.jpg"};
  OwnedMap map{{"http://p.example.test/a.jpg", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
               {"http://p.example.test/b.jpg", ""},
               {"http://p.example.test/c.jpg", "cccccccccccccccccccccccccccccccc"},
               {"http://p.example.test/s1.jpg", "11111111111111111111111111111111"}};
  // An entry reads name:kind:position:property|; with kind 1 for main and 2 for SKU pictures.
  // Positions count written main pictures, so c.jpg gets 1 although it is third in the list,
  // because b.jpg failed. SKU entries have position 0 and carry the text before the bar; those
  // without a bar or a saved name are left out.
  EXPECT_EQ(build_picture2(mainPictures.get(), skuPictures.get(), map.map),
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:1:0:|;cccccccccccccccccccccccccccccccc:1:1:|;"
            "11111111111111111111111111111111:2:0:1627207:28320|;"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa:2:0:1627207:28322|;");
  OwnedList empty;
  EXPECT_EQ(build_picture2(empty.get(), empty.get(), map.map), "");
}

TEST_F(DescImagesTest, StoredTextsWithLinksDisabledOnRequest) {
  ScopedHome home;
  std::string message;
  ASSERT_EQ(cache_open(home.path(), &message), CacheOpenStatus::kOpened) << message;
  for (const char* numId : {"1001", "1002"}) {
    CacheItemValues v;
    v.numId = numId;
    v.title = "t";
    ASSERT_EQ(cache_insert_item(v), CacheInsertResult::kStored);
  }
  const std::string description = "<a href=x><a HREF=y><a href=z>";
  // The href= here shows that the link switch leaves the mobile text alone.
  const std::string wireless = "<img>//m.example.test/a.jpg</img> href=";
  store_package_texts("1001", "p:1:0:|;", description, wireless, true);
  store_package_texts("1002", "q:1:0:|;", description, wireless, false);

  std::vector<std::vector<std::string>> stored;
  ASSERT_TRUE(cache_select_package_rows({"1001", "1002"}, [&](const PackageRowView& row) {
    // The columns are copied into strings because the comparison runs after the cache has been
    // closed.
    stored.push_back({std::string(row.columns[kPkgNumId]), std::string(row.columns[kPkgPicture2]),
                      std::string(row.columns[kPkgDescription2]),
                      std::string(row.columns[kPkgWirelessDesc2])});
    return true;
  }));
  cache_close();
  // With the switch on, both lower-case href words become hhhh and the upper-case HREF stays. Item
  // 1002, stored with the switch off, keeps its description unchanged.
  EXPECT_EQ(stored, (std::vector<std::vector<std::string>>{
                        {"1001", "p:1:0:|;", "<a hhhh=x><a HREF=y><a hhhh=z>", wireless},
                        {"1002", "q:1:0:|;", description, wireless}}));
}

}  // namespace
}  // namespace zuzi
