#include "core/import_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace zuzi {
namespace {

TEST(ImportFolderTest, EachValueNamesThePictureAsTheImporterFindsIt) {
  const std::string local = "/home/卖家/out/春季/desc/0123456789abcdef0123456789abcdef.jpg";
  struct Case {
    const char* what;
    std::string value;
    bool accepted;
    std::string picturePath;  // of `local`, when accepted
  } cases[] = {
      {"empty: this machine's path", "", true, local},
      {"wine", "wine", true,
       "Z:\\home\\卖家\\out\\春季\\desc\\0123456789abcdef0123456789abcdef.jpg"},
      {"a drive folder", "D:\\淘宝数据包", true,
       "D:\\淘宝数据包\\春季\\desc\\0123456789abcdef0123456789abcdef.jpg"},
      {"forward slashes and doubled separators", "d:/数据//包/", true,
       "d:\\数据\\包\\春季\\desc\\0123456789abcdef0123456789abcdef.jpg"},
      {"a drive root", "E:\\", true, "E:\\春季\\desc\\0123456789abcdef0123456789abcdef.jpg"},
      {"a UNC share", "\\\\server\\share", true,
       "\\\\server\\share\\春季\\desc\\0123456789abcdef0123456789abcdef.jpg"},
      {"a UNC share with slashes", "//server/share/", true,
       "\\\\server\\share\\春季\\desc\\0123456789abcdef0123456789abcdef.jpg"},
      {"a relative path", "packages", false, ""},
      {"a POSIX folder", "/srv/packages", false, ""},
      {"a drive without separator", "D:", false, ""},
      {"two separators alone", "\\\\", false, ""},
      {"Wine in capitals", "WINE", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportFolder folder;
    std::string reason;
    ASSERT_EQ(parse_import_folder(c.value, &folder, &reason), c.accepted) << reason;
    if (!c.accepted) {
      EXPECT_NE(reason.find("D:\\淘宝数据包"), std::string::npos) << reason;
      continue;
    }
    EXPECT_EQ(import_picture_path(folder, local), c.picturePath);
    // The value written back reads as the same folder.
    ImportFolder again;
    ASSERT_TRUE(parse_import_folder(import_folder_text(folder), &again, nullptr));
    EXPECT_EQ(import_picture_path(again, local), c.picturePath);
  }
}

}  // namespace
}  // namespace zuzi
