/*
 * Pins down the text helpers: charset conversion between GBK, UTF-8 and UCS-2LE, splitting,
 * replacing, trimming, affix tests, number formatting and the escaping of control characters. Most
 * tests walk a table of inputs and expected results, with null, empty and non-ASCII bytes among
 * them. Two tests switch the locale, since the helpers must give the same bytes and digits
 * whatever locale the process runs under.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/scoped_locale.h"

namespace zuzi {
namespace {

// "中文" in GBK and in UTF-8.
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
// A character outside GBK, used wherever a test needs something the target charset cannot hold.
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";

TEST(IconvConvert, ConvertsBetweenTheThreeCharsets) {
  struct Case {
    const char* from;
    const char* to;
    // Strings with a length, because UCS-2LE text contains zero bytes: "A" is 41 00, and a C
    // string would end there.
    std::string input, want;
  } cases[] = {
      {"gbk", "utf-8", "a" + kZhongWenGbk + "b", "a" + kZhongWenUtf8 + "b"},
      {"UTF-8", "GBK", kZhongWenUtf8 + "xyz", kZhongWenGbk + "xyz"},
      {"GBK", "UCS-2LE", "A" + kZhongWenGbk, std::string("A\0\x2D\x4E\x87\x65", 6)},
  };
  for (const Case& c : cases) {
    // Filled with 'x' so that the zero check below proves the call cleared the rest of the buffer,
    // not that it was zero before.
    std::vector<char> out(64, 'x');
    size_t produced = 12345;
    EXPECT_EQ(iconv_convert(c.from, c.to, c.input.data(), c.input.size(), out.data(), out.size(),
                            &produced),
              0);
    EXPECT_EQ(std::string(out.data(), produced), c.want) << c.from << "->" << c.to;
    for (size_t i = produced; i < out.size(); ++i) ASSERT_EQ(out[i], '\0');  // zero-filled
  }
}

TEST(IconvConvert, SkipsWhatCannotBeConvertedAndReportsTheLength) {
  // A byte sequence that is not GBK in the middle: the rest is still converted.
  std::string bad = "ab\xFF" + kZhongWenGbk + "cd";
  std::vector<char> out(64);
  size_t produced = 0;
  // -1 here means that something was lost, not that nothing was written: produced and the output
  // are valid. Only the byte FF is skipped, and the two characters behind it convert as usual.
  EXPECT_EQ(
      iconv_convert("GBK", "UTF-8", bad.data(), bad.size(), out.data(), out.size(), &produced), -1);
  EXPECT_EQ(std::string(out.data(), produced), "ab" + kZhongWenUtf8 + "cd");

  // A character the target cannot hold is dropped.
  std::string emoji = "x" + kEmojiUtf8 + "y";
  EXPECT_EQ(
      iconv_convert("UTF-8", "GBK", emoji.data(), emoji.size(), out.data(), out.size(), &produced),
      -1);
  EXPECT_EQ(std::string(out.data(), produced), "xy");
}

TEST(IconvConvert, AnEmojiNearTheStartDoesNotCutALongTextShort) {
  std::string utf8 = "t" + kEmojiUtf8;
  std::string wantGbk = "t";
  // Each round adds 10 bytes of UTF-8 and 8 of GBK. From 5 bytes it takes 10240 rounds to pass
  // 102400, so the expected GBK text has 1 + 8 * 10240 = 81921 bytes.
  while (utf8.size() < 100 * 1024) {
    utf8 += kZhongWenUtf8 + "abc ";
    wantGbk += kZhongWenGbk + "abc ";
  }
  // Twice the input size, so a short result cannot be blamed on a full buffer.
  std::vector<char> out(utf8.size() * 2);
  size_t produced = 0;
  iconv_convert("UTF-8", "GBK", utf8.data(), utf8.size(), out.data(), out.size(), &produced);
  // Compared as booleans: a failure must not print 100 KiB.
  ASSERT_EQ(produced, wantGbk.size());
  EXPECT_TRUE(std::string(out.data(), produced) == wantGbk);
  EXPECT_TRUE(utf8_to_gbk(utf8) == wantGbk);
  // The same the other way, with a byte that is not GBK near the start.
  std::string gbk = "t\xFF" + wantGbk.substr(1);
  // The expected text is the "t" and all that follows the emoji. The FF byte put into the GBK
  // input has no counterpart in it, since it is dropped.
  std::string wantUtf8 = utf8.substr(0, 1) + utf8.substr(1 + kEmojiUtf8.size());
  std::string gotUtf8 = gbk_to_utf8(gbk);
  ASSERT_EQ(gotUtf8.size(), wantUtf8.size());
  EXPECT_TRUE(gotUtf8 == wantUtf8);
}

TEST(IconvConvert, UnknownCharsetLeavesTheOutputUntouched) {
  char out[8] = {'k', 'e', 'e', 'p', 0, 0, 0, 0};
  size_t produced = 99;
  EXPECT_EQ(iconv_convert("NO-SUCH-CHARSET", "UTF-8", "abc", 3, out, sizeof out, &produced), -1);
  // An unknown charset is the one failure here that leaves produced alone, so a caller that reads
  // it after -1 must have set it before the call.
  EXPECT_EQ(produced, 99u);
  EXPECT_STREQ(out, "keep");
}

TEST(IconvConvert, AFullOutputStopsAndCountsWhatFits) {
  std::string input(100, 'a');
  char out[10];
  size_t produced = 0;
  EXPECT_EQ(iconv_convert("UTF-8", "GBK", input.data(), input.size(), out, sizeof out, &produced),
            -1);
  // All 10 bytes are used for text and no terminating zero is kept free, so the result must be
  // read by its length.
  EXPECT_EQ(produced, sizeof out);
  EXPECT_EQ(std::string(out, 10), std::string(10, 'a'));
}

TEST(TextConversions, AllocatingFormsAndConverterCheck) {
  EXPECT_TRUE(converters_available());
  EXPECT_EQ(gbk_to_utf8(kZhongWenGbk), kZhongWenUtf8);
  // The allocating form drops the emoji as well, but returns only the text and so gives no sign of
  // the loss.
  EXPECT_EQ(utf8_to_gbk(kZhongWenUtf8 + kEmojiUtf8), kZhongWenGbk);
  EXPECT_EQ(gbk_to_ucs2le("ab"), std::string("a\0b\0", 4));
  EXPECT_EQ(gbk_to_utf8(""), "");
  EXPECT_EQ(gbk_to_ucs2le(""), "");
  EXPECT_TRUE(has_high_byte(kZhongWenGbk));
  // 7F is the highest ASCII byte and does not count as high; the test starts at 80.
  EXPECT_FALSE(has_high_byte("plain ascii\x7F"));
}

TEST(StrSep, SplitsInPlaceWithEmptyFields) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b", ""}},
      {"", ",", {""}},
      {"one~two", "~", {"one", "two"}},
      {"k:v;k2:v2", ";:", {"k", "v", "k2", "v2"}},
      {"none", ",", {"none"}},
  };
  for (const Case& c : cases) {
    // str_sep writes zeros over the delimiters, so it needs a writable copy and not the literal.
    std::string buffer = c.text;
    char* cursor = buffer.data();
    std::vector<std::string> fields;
    while (char* field = str_sep(&cursor, c.delimiters)) fields.emplace_back(field);
    EXPECT_EQ(fields, c.fields) << c.text;
    // The cursor becomes null once the last field is handed out, and a null cursor ends the loop.
    // For "a,,b," that is after four fields, the last one empty; an empty text still yields one
    // empty field.
    EXPECT_EQ(cursor, nullptr);
  }
  char* nothing = nullptr;
  EXPECT_EQ(str_sep(&nothing, ","), nullptr);
}

TEST(StrReplaceAll, ReplacesLeftToRightOrSaysNothingChanged) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* want;  // nullptr: nothing replaced or bad arguments
  } cases[] = {
      {"x&amp;y&amp;", "&amp;", "&", "x&y&"},
      {"no entity here", "&amp;", "&", nullptr},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abcabc", "b", "", "acac"},
      {"abc", "abc", "longer text", "longer text"},
      {"", "a", "b", nullptr},
      {nullptr, "a", "b", nullptr},
      {"abc", "", "b", nullptr},
      {"abc", nullptr, "b", nullptr},
      {"abc", "a", nullptr, nullptr},
      {"\xD6\xD0/img/1.jpg", "/img/", "C:/pkg/",
       "\xD6\xD0"
       "C:/pkg/1.jpg"},
  };
  for (const Case& c : cases) {
    // Matches are found from the left and do not overlap: in "aaa" the pattern "aa" takes the
    // first two bytes, the last "a" stays, and the result is "ba". A null result also covers the
    // case of nothing to replace, so the caller then goes on with its own text.
    char* got = str_replace_all(c.text, c.pattern, c.replacement);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << (c.text ? c.text : "(null)");
    } else {
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_STREQ(got, c.want);
    }
    // The result is a malloc allocation owned by the caller. Freeing null does nothing, so both
    // branches may end here.
    std::free(got);
  }
}

TEST(StrReplaceAll, ManyOccurrencesGrowTheOffsetList) {
  std::string text, want;
  // The new prefix is 12 bytes against 14, so every match moves the rest by 2 more bytes and an
  // error in one offset would spoil all the text after it.
  for (int i = 0; i < 300; ++i) {
    text += "<img src=\"http://a.test/" + std::to_string(i) + ".jpg\">";
    want += "<img src=\"file:///pkg/" + std::to_string(i) + ".jpg\">";
  }
  char* got = str_replace_all(text.c_str(), "http://a.test/", "file:///pkg/");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), want);
  std::free(got);
}

TEST(StrSplit, KeepsOrDropsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // With kKeep, n delimiters always give n + 1 pieces, so ";" gives two empty ones and an empty
  // text gives one. With kDrop the result can have no pieces at all. The pieces are views into the
  // text and are valid only as long as it lives.
  struct Case {
    std::string_view text;
    char delimiter;
    EmptyPieces empty;
    V pieces;
  } cases[] = {
      {"a;;b;", ';', EmptyPieces::kKeep, V{"a", "", "b", ""}},
      {"a;;b;", ';', EmptyPieces::kDrop, V{"a", "b"}},
      {"", ',', EmptyPieces::kKeep, V{""}},
      {"", ',', EmptyPieces::kDrop, V{}},
      {";", ';', EmptyPieces::kKeep, V{"", ""}},
      {";", ';', EmptyPieces::kDrop, V{}},
      {"none", ',', EmptyPieces::kDrop, V{"none"}},
      // GBK text: a delimiter byte never stands inside a character here.
      {"\xD6\xD0:\xCE\xC4", ':', EmptyPieces::kKeep, V{"\xD6\xD0", "\xCE\xC4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_split(c.text, c.delimiter, c.empty), c.pieces)
        << c.text << " keep:" << (c.empty == EmptyPieces::kKeep);
  }
}

TEST(StrPrintf, FormatsIntoAString) {
  EXPECT_EQ(str_printf("%s:1:%d:|;", "a.tbi", 3), "a.tbi:1:3:|;");
  EXPECT_EQ(str_printf("%s", ""), "");
  // The result has 5002 characters and must come out whole, whatever room the formatting starts
  // with.
  const std::string longText(5000, 'x');
  EXPECT_EQ(str_printf("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(PrefixSuffix, ExactAndCaseInsensitive) {
  struct Case {
    const char* text;
    const char* affix;
    // The results are compared as exactly 0 or 1. An empty affix matches only an empty text: "abc"
    // with "" gives 0 on all four, "" with "" gives 1.
    int starts, startsCi, ends, endsCi;
  } cases[] = {
      {"HTTP/1.1 200 OK", "http/1.1", 0, 1, 0, 0},
      {"HTTP/1.1 200 OK", "HTTP/1.1", 1, 1, 0, 0},
      {"HTTP", "HTTP/1.1", 0, 0, 0, 0},
      {"abc", "", 0, 0, 0, 0},
      {"", "", 1, 1, 1, 1},
      {"", "a", 0, 0, 0, 0},
      {"PIC.JPG", ".jpg", 0, 0, 0, 1},
      {"pic.jpg", ".jpg", 0, 0, 1, 1},
      {"abc", "abc", 1, 1, 1, 1},
      {"x\xC4", "X\xC4", 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_starts_with(c.text, c.affix), c.starts) << c.text << " / " << c.affix;
    EXPECT_EQ(str_starts_with_ci(c.text, c.affix), c.startsCi) << c.text << " / " << c.affix;
    EXPECT_EQ(str_ends_with(c.text, c.affix), c.ends) << c.text << " / " << c.affix;
    EXPECT_EQ(str_ends_with_ci(c.text, c.affix), c.endsCi) << c.text << " / " << c.affix;
  }
  // Null on either side counts as no match and is not read.
  EXPECT_EQ(str_starts_with(nullptr, "a"), 0);
  EXPECT_EQ(str_ends_with_ci("a", nullptr), 0);
}

TEST(Trim, RemovesBlanksAtBothEnds) {
  struct Case {
    const char* text;
    const char* right;
    const char* both;
  } cases[] = {
      {" \tx \r\n", " \tx", "x"}, {" \t\r\n", "", ""},      {"", "", ""},
      {"a b", "a b", "a b"},      {"\v x", "\v x", "\v x"},  // a vertical tab is not a blank
  };
  for (const Case& c : cases) {
    // Both trims cut the end by writing into the buffer, so each gets its own copy.
    std::string right = c.text, both = c.text;
    EXPECT_STREQ(str_trim_right(right.data()), c.right);
    char* trimmed = str_trim(both.data());
    EXPECT_STREQ(trimmed, c.both);
    // str_trim skips leading blanks by returning a later position in the same buffer. Whoever owns
    // an allocated buffer must therefore free the original pointer, not the returned one.
    EXPECT_GE(trimmed, both.data());
  }
  // Only the leading blanks go; the space behind the "x" stays.
  EXPECT_STREQ(str_skip_blanks("  \r\n\tx "), "x ");
}

// Under a single-byte locale std::tolower folds Latin-1 letters, which are GBK bytes
// here: only 'A'-'Z' may fold.
TEST(PrefixSuffix, BytesAbove0x7FCompareExactlyUnderASingleByteLocale) {
  test::ScopedLocale latin1(test::kSingleByteLocale);
  // Without this locale tolower would leave the high bytes alone anyway, and the test would pass
  // without proving anything.
  if (!latin1.ok()) GTEST_SKIP() << test::kSingleByteLocale << " is not installed";
  struct Case {
    const char* text;
    const char* affix;
    int startsCi, endsCi;
  } cases[] = {
      {"\xC4", "\xE4", 0, 0},           // Latin-1 "Ä" / "ä"
      {"\xD6\xD0x", "\xF6\xF0", 0, 0},  // GBK "中", and the bytes it would fold to
      {"x\xD6\xD0", "\xF6\xF0", 0, 0},
      {"PIC_\xD6\xD0.JPG", "pic_\xD6\xD0", 1, 0},  // letters still fold around them
      {"a\xD6\xD0.JPG", "\xD6\xD0.jpg", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str_starts_with_ci(c.text, c.affix), c.startsCi) << c.text << " / " << c.affix;
    EXPECT_EQ(str_ends_with_ci(c.text, c.affix), c.endsCi) << c.text << " / " << c.affix;
  }
}

TEST(Numbers, WrittenAndReadWithAPointUnderACommaDecimalLocale) {
  test::ScopedLocale german(test::kCommaDecimalLocale);
  if (!german.ok()) GTEST_SKIP() << test::kCommaDecimalLocale << " is not installed";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%0.1f", 3.5);
  // Shows that the C library really writes a comma now; otherwise the checks below would hold for
  // any formatter.
  ASSERT_STREQ(printed, "3,5") << "the locale does not write a decimal comma";

  EXPECT_EQ(format_fixed(3.5, 1), "3.5");
  EXPECT_EQ(format_fixed(123456789012.0, 0), "123456789012");
  EXPECT_EQ(format_fixed(2.5, 0), "2");  // as printf: to even
  // 0.25 is exact in binary, so this is a true tie as well and goes to the even digit 2, not to 3.
  EXPECT_EQ(format_fixed(-0.25, 1), "-0.2");
  EXPECT_EQ(format_general(12.5, 15), "12.5");
  EXPECT_EQ(format_general(0.1, 15), "0.1");
  // The exponent 20 is not below the 15 significant digits asked for, so the exponent form is
  // chosen, as with %g.
  EXPECT_EQ(format_general(1e20, 15), "1e+20");
  EXPECT_EQ(format_general(1.0 / 3, 15), "0.333333333333333");

  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12.5", 12.5}, {" +1.5e3x", 1500}, {"0x10", 16}, {"7,5", 7}, {"", 0}, {"abc", 0},
  };
  // The longest number at the start counts and the rest is ignored: " +1.5e3x" stops at the x with
  // 1500, "7,5" stops at the comma with 7. Text without a number gives 0, which cannot be told
  // from a real zero.
  for (const Case& c : cases) EXPECT_EQ(parse_double(c.text), c.value) << c.text;
  EXPECT_EQ(parse_double(nullptr), 0);
}

TEST(EscapeControls, ControlsAreShownAndLineBreaksStay) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // empty: handed back untouched (nothing escaped)
  } cases[] = {
      {"plain text", "标题 title\r\nline 2\tcol", ""},
      {"terminal title and clear", "\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"a C1 control in UTF-8",
       "x\xC2\x9B"
       "31m",
       "x\\u009b31m"},
      {"UTF-8 that is no control", "\xC2\xA0\xC3\xA9", ""},
      {"a backslash stays as it is", "a\\x1b\x1b", "a\\x1b\\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // When the call returns false, out keeps its old value and the caller must go on using its own
    // text.
    std::string out = "unchanged";
    EXPECT_EQ(escape_controls(c.text, &out), !c.shown.empty());
    EXPECT_EQ(out, c.shown.empty() ? "unchanged" : c.shown);
  }
}

}  // namespace
}  // namespace zuzi
