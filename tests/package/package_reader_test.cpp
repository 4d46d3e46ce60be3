#include "package/package_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuzi {
namespace {

TEST(PackageReaderTest, Ucs2RoundTripKeepsEveryUnit) {
  const std::string units[] = {
      std::string("a\0\x2D\x4E", 4),       // "a" and a CJK character
      std::string("\x3D\xD8\x00\xDE", 4),  // a surrogate pair (an emoji)
      std::string("\x00\xD8\x41\x00", 4),  // a lone high surrogate, then "A"
      std::string("\x00\xDC", 2),          // a lone low surrogate
  };
  for (const std::string& bytes : units) {
    EXPECT_EQ(utf8_to_ucs2le(ucs2le_to_utf8(bytes)), bytes);
  }
  EXPECT_EQ(ucs2le_to_utf8(std::string("a\0\x2D\x4E", 4)), "a\xE4\xB8\xAD");
}

TEST(PackageReaderTest, RecordsKeepQuotedTabsAndLineBreaks) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> fieldsPerRecord;
    std::vector<bool> broken;  // any field of the record with broken quoting
  } cases[] = {
      {"plain", "a\tb\nc\td\te\n", {2, 3}, {false, false}},
      {"quoted tab and line break", "\"x\ty\nz\"\tb\nc\n", {2, 1}, {false, false}},
      {"doubled quote", "\"say \"\"hi\"\"\"\tb\n", {2}, {false}},
      {"CR LF", "a\tb\r\n\"c\"\r\n", {2, 1}, {false, false}},
      {"text after the closing quote", "\"a\"b\tc\n", {2}, {true}},
      {"open at the end", "a\t\"never closed\tstill\n", {2}, {true}},
      {"no last line feed", "a\tb", {2}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CsvRecord> records = split_csv_records(c.text);
    ASSERT_EQ(records.size(), c.fieldsPerRecord.size());
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_EQ(records[r].fields.size(), c.fieldsPerRecord[r]) << "record " << r;
      bool broken = false;
      for (const CsvField& f : records[r].fields) broken = broken || f.quoteBroken;
      EXPECT_EQ(broken, c.broken[r]) << "record " << r;
      EXPECT_EQ(records[r].number, static_cast<int>(r) + 1);
    }
  }
}

TEST(PackageReaderTest, DescriptionPathsAreFoundByTheirEnd) {
  const std::string file = "0123456789abcdef0123456789abcdef.jpg";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> paths;
    PathForm form;
  } cases[] = {
      {"local, double quotes",
       "<img src=\"/home/a b/out/包/desc/" + file + "\">",
       {"/home/a b/out/包/desc/" + file},
       PathForm::kLocal},
      {"local, doubled quotes of the CSV",
       "<img src=\"\"/o/p/desc/" + file + "\"\">",
       {"/o/p/desc/" + file},
       PathForm::kLocal},
      {"wine, single quotes",
       "<img src='Z:\\o\\p\\desc\\" + file + "'>",
       {"Z:\\o\\p\\desc\\" + file},
       PathForm::kWine},
      {"windows folder with parentheses",
       "<img src=\"D:\\数据包 (2)\\p\\desc\\" + file + "\">",
       {"D:\\数据包 (2)\\p\\desc\\" + file},
       PathForm::kWindows},
      {"unquoted src",
       "<img src=/o/p/desc/" + file + " width=1>",
       {"/o/p/desc/" + file},
       PathForm::kLocal},
      {"background url",
       "<td style=\"background:url(\\\\srv\\s\\p\\desc\\" + file + ")\">",
       {"\\\\srv\\s\\p\\desc\\" + file},
       PathForm::kWindows},
      {"mobile element",
       "<img>/o/p/desc/" + file + "</img><img>/o/p/desc/" + file + "</img>",
       {"/o/p/desc/" + file, "/o/p/desc/" + file},
       PathForm::kLocal},
      {"a web address is no path",
       "<img src=\"http://h/p/desc/" + file + "\">",
       {},
       PathForm::kLocal},
      {"too few digits", "<img src=\"/o/p/desc/0123.jpg\">", {}, PathForm::kLocal},
  };
  // Many web addresses in one text: each is looked at once (a quadratic search would
  // take minutes here).
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "http:/p/desc/" + file;
  EXPECT_TRUE(find_desc_picture_paths(many).empty());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<DescPicturePath> found = find_desc_picture_paths(c.text);
    ASSERT_EQ(found.size(), c.paths.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const std::string path = c.text.substr(found[i].begin, found[i].end - found[i].begin);
      EXPECT_EQ(path, c.paths[i]);
      EXPECT_EQ(found[i].file, file);
      EXPECT_EQ(desc_path_form(path), c.form);
    }
  }
}

}  // namespace
}  // namespace zuzi
