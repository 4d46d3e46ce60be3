/*
 * Tests the reading side of a package: decoding UCS-2LE text, splitting it into records and
 * fields, and finding picture paths in descriptions. Records hold offsets into the decoded text,
 * so the same text must be passed again when a field's value is read. Picture paths take two
 * passes: learn_picture_prefixes collects folder prefixes from places where a path stands alone,
 * then find_picture_paths looks for those prefixes throughout the text.
 */
#include "package/package_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuzi {
namespace {

TEST(PackageReaderTest, Ucs2RoundTripKeepsEveryUnit) {
  // The lengths are given because the bytes contain zeros, at which a plain literal would end.
  // Lone surrogates are not valid Unicode, yet they must come back unchanged, so that rewriting a
  // package does not alter text it has no reason to touch.
  const std::string units[] = {
      std::string("a\0\x2D\x4E", 4),       // "a" and a CJK character
      std::string("\x3D\xD8\x00\xDE", 4),  // a surrogate pair (an emoji)
      std::string("\x00\xD8\x41\x00", 4),  // a lone high surrogate, then "A"
      std::string("\x00\xDC", 2),          // a lone low surrogate
  };
  for (const std::string& bytes : units) {
    EXPECT_EQ(utf8_to_ucs2le(ucs2le_to_utf8(bytes)), bytes);
  }
  // A round trip alone would also pass if both directions shared a mistake, so one result is
  // fixed: the unit 2D 4E is U+4E2D, which is E4 B8 AD in UTF-8.
  EXPECT_EQ(ucs2le_to_utf8(std::string("a\0\x2D\x4E", 4)), "a\xE4\xB8\xAD");
}

TEST(PackageReaderTest, RecordsKeepQuotedTabsAndLineBreaks) {
  struct Case {
    const char* what;
    std::string text;
    // A quote that is never closed takes in the tabs and line feeds after it, so "open at the end"
    // has two fields: a, and all the rest.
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
    // ASSERT stops here on a wrong record count, because the loop indexes the expected vectors by
    // record.
    ASSERT_EQ(records.size(), c.fieldsPerRecord.size());
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_EQ(records[r].fields.size(), c.fieldsPerRecord[r]) << "record " << r;
      bool broken = false;
      for (const CsvField& f : records[r].fields) broken = broken || f.quoteBroken;
      EXPECT_EQ(broken, c.broken[r]) << "record " << r;
      // Numbers count records from 1, not lines of text. After a quoted line break, the record c
      // stands on the third line but has number 2.
      EXPECT_EQ(records[r].number, static_cast<int>(r) + 1);
    }
  }
}

TEST(PackageReaderTest, PicturePrefixesAreLearnedWhereAPathStandsAlone) {
  const std::string file = "0123456789abcdef0123456789abcdef.jpg";
  const std::string tbi = "fedcba9876543210fedcba9876543210.tbi";
  struct Case {
    const char* what;
    std::string text;
    // Each prefix appears once, in the order first met, and ends with its separator. It stops
    // before desc, or before the file name for a .tbi, so /o/p/desc/ and /o/p/ both teach /o/p/.
    std::vector<std::string> prefixes;  // learned
    // In text order, each path once. In /x/a/p/desc/ the shorter prefix /a/p/ also matches two
    // characters in, but the path is reported only with the longer one. A prefix preceded by more
    // path text, as in /x/o/p/ or http:/o/p/, does not count.
    std::vector<std::string> paths;     // then found
  } cases[] = {
      {"double quotes, a folder with a space",
       "<img src=\"/home/a b/out/包/desc/" + file + "\">",
       {"/home/a b/out/包/"},
       {"/home/a b/out/包/desc/" + file}},
      {"single quotes, Wine",
       "<img src='Z:\\o\\p\\desc\\" + file + "'>",
       {"Z:\\o\\p\\"},
       {"Z:\\o\\p\\desc\\" + file}},
      {"spaces around '='",
       "<img src = \"/o/p/desc/" + file + "\">",
       {"/o/p/"},
       {"/o/p/desc/" + file}},
      {"an apostrophe in a double-quoted value",
       "<img src=\"/home/me/Tom's shop/a/desc/" + file + "\">",
       {"/home/me/Tom's shop/a/"},
       {"/home/me/Tom's shop/a/desc/" + file}},
      {"a Windows folder with parentheses",
       "<img src=\"D:\\数据包 (2)\\p\\desc\\" + file + "\">",
       {"D:\\数据包 (2)\\p\\"},
       {"D:\\数据包 (2)\\p\\desc\\" + file}},
      {"an unquoted value",
       "<img src=/o/p/desc/" + file + " width=1>",
       {"/o/p/"},
       {"/o/p/desc/" + file}},
      {"a UNC url() in a style",
       "<td style=\"background:url(\\\\srv\\s\\p\\desc\\" + file + ")\">",
       {"\\\\srv\\s\\p\\"},
       {"\\\\srv\\s\\p\\desc\\" + file}},
      {"a style with '/' before url()",
       "<div style=\"font:12px/1.5 arial;background:url(/tmp/x/q/desc/" + file + ") no-repeat\">",
       {"/tmp/x/q/"},
       {"/tmp/x/q/desc/" + file}},
      {"url() of a folder with parentheses",
       "<p style=\"background:URL(/a (1)/q/desc/" + file + ")\">",
       {"/a (1)/q/"},
       {"/a (1)/q/desc/" + file}},
      {"a quoted url()",
       "<p style=\"background:url('/o/p/desc/" + file + "')\">",
       {"/o/p/"},
       {"/o/p/desc/" + file}},
      {"the mobile description's elements",
       "<img>/o/p/desc/" + file + "</img><img>/o/p/desc/" + file + "</img>",
       {"/o/p/"},
       {"/o/p/desc/" + file, "/o/p/desc/" + file}},
      {"a main picture path", "<img src=\"/o/p/" + tbi + "\">", {"/o/p/"}, {"/o/p/" + tbi}},
      {"a learned prefix is found in running text too",
       "<p>/o/p/desc/" + file + " 见 <img src=\"/o/p/desc/" + file + "\"></p>",
       {"/o/p/"},
       {"/o/p/desc/" + file, "/o/p/desc/" + file}},
      {"the longest of overlapping prefixes",
       "<img src=\"/x/a/p/desc/" + file + "\"><img src=\"/a/p/desc/" + file + "\">",
       {"/x/a/p/", "/a/p/"},
       {"/x/a/p/desc/" + file, "/a/p/desc/" + file}},
      {"a web address teaches nothing", "<img src=\"http://h/p/desc/" + file + "\">", {}, {}},
      {"nor one without a scheme", "<img src=\"//h/p/desc/" + file + "\">", {}, {}},
      {"nor a relative path", "<img src=\"p/desc/" + file + "\">", {}, {}},
      {"nor a path inside other text", "<p>/o/p/desc/" + file + "</p>", {}, {}},
      {"nor too few digits", "<img src=\"/o/p/desc/0123.jpg\">", {}, {}},
      {"nor a path without a name", "<img src=\"/desc/" + file + "\">", {}, {}},
      {"a prefix inside a longer path is not found there",
       "<img src=\"/o/p/desc/" + file + "\"> /x/o/p/desc/" + file + " http:/o/p/desc/" + file,
       {"/o/p/"},
       {"/o/p/desc/" + file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> prefixes;
    learn_picture_prefixes(c.text, &prefixes);
    EXPECT_EQ(prefixes, c.prefixes);
    std::vector<std::string> paths;
    for (const PicturePath& p : find_picture_paths(c.text, prefixes)) {
      // begin and end are byte offsets into the text, with end just past the file name.
      paths.push_back(c.text.substr(p.begin, p.end - p.begin));
      EXPECT_TRUE(p.file == file || p.file == tbi) << p.file;
      EXPECT_EQ(paths.back(), prefixes[p.prefix] + std::string(p.relative));
    }
    EXPECT_EQ(paths, c.paths);
  }
}

// Many paths, web addresses and parentheses in one text: each part is looked at a
// bounded number of times (a quadratic search would take minutes here).
TEST(PackageReaderTest, LearningIsLinearInTheText) {
  const std::string file = "0123456789abcdef0123456789abcdef.jpg";
  std::string many;
  // Each piece is 53 bytes, so the text is about 10.6 million bytes long. Its open parentheses,
  // colons and stray quotes all look like places where a path might begin, yet none teaches a
  // prefix.
  for (int i = 0; i < 200000; ++i) many += "((http:/p/desc/" + file + ")'";
  std::vector<std::string> prefixes;
  learn_picture_prefixes(many, &prefixes);
  EXPECT_TRUE(prefixes.empty());
  // The prefix is supplied by hand here, so the search meets it 200000 times and must reject it
  // each time because of the "http:" before it.
  EXPECT_TRUE(find_picture_paths(many, {"/p/"}).empty());
}

TEST(PackageReaderTest, FieldValuesComeAndGoWithTheirQuoting) {
  const std::string text = "a\t\"say \"\"hi\"\"\"\t\"x\ty\"\n";
  const std::vector<CsvRecord> records = split_csv_records(text);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].fields.size(), 3u);
  const std::vector<std::string> values = {"a", "say \"hi\"", "x\ty"};
  for (size_t f = 0; f < values.size(); ++f) {
    const CsvField& field = records[0].fields[f];
    EXPECT_EQ(csv_field_value(text, field), values[f]);
    // The field's range includes its outer quotes, so writing the value back with the same quoted
    // flag must give the source bytes again: say "hi" is 8 characters as a value and 12 in the
    // text. Without the flag, an untouched field could change when a package is rewritten.
    EXPECT_EQ(csv_field_text(values[f], field.quoted),
              text.substr(field.begin, field.end - field.begin));
  }
  // A value that needs quotes gets them.
  EXPECT_EQ(csv_field_text("a\"b", false), "\"a\"\"b\"");
}

}  // namespace
}  // namespace zuzi
