/*
 * Checks how the import folder setting is read and how it changes the path under which a package's
 * picture is found. A value goes through parse_import_folder, and the resulting folder then serves
 * import_picture_path for the rewritten path, import_folder_text for the way back to text, and
 * import_folder_fits_name for the length left to a package name. Refused values are checked by the
 * reason they return. Nothing here touches the disk, so the folders need not exist.
 */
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
      // A refusal here must show a valid folder as an example, whatever the mistake was.
      EXPECT_NE(reason.find("D:\\淘宝数据包"), std::string::npos) << reason;
      continue;
    }
    EXPECT_EQ(import_picture_path(folder, local), c.picturePath);
    // The value written back reads as the same folder.
    ImportFolder again;
    // The text may differ from the value given, as d:/数据//包/ has doubled and trailing separators,
    // so the two folders are compared by the picture path they produce. The null pointer means
    // that no reason is wanted.
    ASSERT_TRUE(parse_import_folder(import_folder_text(folder), &again, nullptr));
    EXPECT_EQ(import_picture_path(again, local), c.picturePath);
  }
}

// A Windows folder must be one Windows can make, GBK can write and a picture path fits
// under; each refusal says what is wrong.
TEST(ImportFolderTest, WindowsFoldersFollowWindowsRules) {
  // The control character row joins two strings because \x01b in one literal would be read as the
  // single byte 1B. The length rows sit on both sides of the limit: 3 + 211 = 214 characters are
  // accepted and 215 refused, which leaves 45 of the 259 for the rest of a picture path.
  struct Case {
    const char* what;
    std::string value;
    std::string why;  // in the reason; empty: accepted
  } cases[] = {
      {"a quote", "D:\\a\"b", "字符 “\"”"},
      {"an apostrophe is allowed", "D:\\Tom's", ""},
      {"spaces and parentheses are allowed", "D:\\my shop (2)\\数据包", ""},
      {"angle brackets", "D:\\a<b>", "字符 “<”"},
      {"a star", "D:\\a*?|", "字符 “*”"},
      {"a question mark", "D:\\a?", "字符 “?”"},
      {"a bar", "\\\\srv\\s\\a|b", "字符 “|”"},
      {"a colon after the drive", "D:\\a:b", "字符 “:”"},
      {"a control character", std::string("D:\\a\x01") + "b", "控制字符 1"},
      {"a UNC name without a share", "\\\\srv", "服务器和共享名"},
      {"a UNC name without a share, trailing separator", "\\\\srv\\", "服务器和共享名"},
      {"a part ending in a space", "D:\\x \\y", "\"x \" 以空格或点结尾"},
      {"a part ending in a dot", "D:\\x.", "以空格或点结尾"},
      {"a parent part", "D:\\a\\..\\b", "以空格或点结尾"},
      {"a reserved name", "D:\\CON", "\"CON\" 是 Windows 保留的设备名"},
      {"a reserved name in lower case with an extension", "D:\\a\\nul.txt", "保留的设备名"},
      {"COM1 to COM9", "D:\\com9", "保留的设备名"},
      {"LPT1", "D:\\Lpt1.x", "保留的设备名"},
      {"COM0 is a name like any", "D:\\COM0", ""},
      {"CONSOLE is a name like any", "D:\\CONSOLE", ""},
      {"a character GBK cannot hold", "D:\\数据😀", "GBK"},
      {"room for the longest picture path", "D:\\" + std::string(211, 'x'), ""},
      {"no room for it", "D:\\" + std::string(212, 'x'), "Windows 最多 259 个"},
      {"Chinese counts one a character", "D:\\" + std::string(70 * 3, '\0'), ""},
  };
  // 70 CJK characters: 210 bytes, 70 characters.
  std::string chinese = "D:\\";
  for (int i = 0; i < 70; ++i) chinese += "数";
  // Sets the value of the last row by its position, so new rows have to go above that one.
  cases[std::size(cases) - 1].value = chinese;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportFolder folder;
    std::string reason;
    const bool accepted = parse_import_folder(c.value, &folder, &reason);
    EXPECT_EQ(accepted, c.why.empty()) << reason;
    if (!c.why.empty()) {
      EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
  }
  // With the package's own name.
  ImportFolder folder;
  // The folder has 203 characters. With a name of 12 that makes 215, leaving 44 of 259 for
  // separators, desc and the file name; a name of 13 is one too many.
  ASSERT_TRUE(parse_import_folder("D:\\" + std::string(200, 'x'), &folder, nullptr));
  std::string reason;
  EXPECT_TRUE(import_folder_fits_name(folder, std::string(12, 'n'), &reason));
  EXPECT_FALSE(import_folder_fits_name(folder, std::string(13, 'n'), &reason));
  EXPECT_NE(reason.find("259"), std::string::npos) << reason;
}

}  // namespace
}  // namespace zuzi
