/*
 * Checks that exported item addresses reach the file byte for byte, and that failing to open the
 * file and failing to write it are reported apart.
 */
#include "items/address_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/scoped_home.h"

namespace zuzi {
namespace {

TEST(AddressExportTest, WritesOneAddressALineOrSaysWhyNot) {
  ScopedHome home;
  const std::string folder = home.path() + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> ids;
    AddressExport expected;
    const char* text;  // what the file then holds; null: not checked
  };
  // CR LF stands between addresses, not after the last, so one item yields no line end and no
  // items yield an empty file. /dev/full opens normally and refuses the data; with buffered output
  // that may show only on flush or close, so those results matter too.
  const Case cases[] = {
      {"two items, CR LF between",
       home.path() + "/two.txt",
       {"1001", "1002"},
       AddressExport::kSaved,
       "http://item.taobao.com/item.htm?id=1001\r\nhttp://item.taobao.com/item.htm?id=1002"},
      {"one item, no line end",
       home.path() + "/one.txt",
       {"7"},
       AddressExport::kSaved,
       "http://item.taobao.com/item.htm?id=7"},
      {"no items, an empty file", home.path() + "/none.txt", {}, AddressExport::kSaved, ""},
      {"a folder where the file goes", folder, {"1"}, AddressExport::kOpenFailed, nullptr},
      {"a full disk", "/dev/full", {"1001"}, AddressExport::kWriteFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_item_addresses(c.path, c.ids), c.expected);
    if (c.text != nullptr) {
      EXPECT_EQ(read_file(c.path), c.text);
    }
  }
}

}  // namespace
}  // namespace zuzi
