/*
 * Tests the package checker, mostly on packages built in memory and, for the item rules, on one
 * written to disk. The in-memory tests build item lines, put the package header before them,
 * encode the whole as UCS-2LE behind a byte order mark and pass it to check_package_bytes, with a
 * map that answers for the picture sizes. The item-rule test writes a CSV and .tbi files under a
 * scoped home and calls check_package_file. The results are judged by their lines, which are
 * findings or notes, and by their counters. Row numbers in the expected texts include the three
 * header lines, so the first item is row 4.
 */
#include "package/package_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "package/csv_writer.h"
#include "package/package_layout.h"
#include "package/package_reader.h"
#include "support/picture_bytes.h"
#include "support/scoped_home.h"
#include "util/text.h"

namespace zuzi {
namespace {

// The picture field names a picture by these 32 digits alone; the file map and the expected
// findings add ".tbi".
const std::string kTbi = "0123456789abcdef0123456789abcdef";
const std::string kDescFile = "fedcba9876543210fedcba9876543210.jpg";

// One item line of 60 fields (UTF-8), with the picture, description and mobile fields
// given; its title, price, num and description meet the item rules.
std::string item_line(const std::string& picture, const std::string& description,
                      const std::string& wireless, int fields = 60) {
  // Filling with "0" first lets a caller ask for a short or a long row. The writes up to index 9
  // are unguarded, so fields must be at least 10; the later ones are skipped when the row ends
  // before them.
  std::vector<std::string> f(static_cast<size_t>(fields), "0");
  f[0] = "\"陶瓷马克杯\"";
  f[7] = "19.90";
  f[9] = "5";
  // The text enters the quoted field as it is, so callers double their own quotes, and the
  // broken-quoting case is made by not doing so. The appended paragraph keeps the description
  // above the five-character minimum even when the caller passes an empty string.
  if (fields > 20) f[20] = "\"" + description + "<p>详情见图</p>\"";
  if (fields > 28) f[28] = "\"" + picture + "\"";
  if (fields > 53) f[53] = "\"" + wireless + "\"";
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line + "\n";
}

// The header comes as GBK and the rows as UTF-8, so the header is converted first and both are
// encoded together. The byte order mark is added afterwards as raw bytes, because it is already in
// its little-endian form.
std::string package_bytes(const std::string& itemLinesUtf8) {
  return "\xFF\xFE" + utf8_to_ucs2le(gbk_to_utf8(package_csv_header_gbk()) + itemLinesUtf8);
}

// The seller assistant's newer export: our sixty columns and seven of its own.
std::string newer_package_bytes(const std::string& itemLinesUtf8, bool lastChineseName = true) {
  const std::string header = gbk_to_utf8(package_csv_header_gbk());
  std::vector<std::string> lines;
  // Dropping empty pieces removes the one after the last line feed, so that the three header lines
  // can be joined again below without a blank row before the items.
  for (std::string_view line : str_split(header, '\n', EmptyPieces::kDrop)) {
    lines.emplace_back(line);
  }
  lines.at(1) +=
      "\tqualification\tadd_qualification\to2o_bind_service\ttmall_extend\tproduct_combine"
      "\ttmall_item_prop_combine\ttaoschema_extend";
  lines.at(2) += "\t商品资质\t增加商品资质\t关联线下服务\ttmall扩展字段\t产品组合\ttmall属性组合";
  // Without this name the third line has 66 names against 67 in the second, and the checker must
  // then refuse the header.
  if (lastChineseName) lines.at(2) += "\ttaoschema扩展字段";
  return "\xFF\xFE" +
         utf8_to_ucs2le(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + itemLinesUtf8);
}

// Answers the checker's question for a file's size from a map, so no real pictures are needed.
// Keys are relative to the package folder, and -1 means the file is absent, which keeps it apart
// from an existing file of 0 bytes.
struct Files {
  std::map<std::string, int64_t> sizes;
  int64_t operator()(const std::string& relative) const {
    auto it = sizes.find(relative);
    return it == sizes.end() ? -1 : it->second;
  }
};

// Places the package 春季 in /home/s/out, so a local picture path is sound when it starts with
// /home/s/out/春季/. The repair hint is fixed text that the moved-by-hand cases expect to find after
// 修复：.
PackageCheckResult run(const std::string& bytes, const Files& files,
                       std::optional<ImportFolder> folder = std::nullopt) {
  PackageCheckInput in;
  in.bytes = bytes;
  in.name = "春季";
  in.csvFolder = "/home/s/out";
  // When this is unset, a path under some Windows folder is accepted if the package name in it is
  // right; when it is set, the paths must start with that folder.
  in.importFolder = folder;
  in.repairHint = "zuzi-cli relocate 春季.csv 春季.csv";
  in.fileSize = files;
  return check_package_bytes(in);
}

ImportFolder folder_of(const std::string& value) {
  ImportFolder f;
  // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(parse_import_folder(value, &f, nullptr));
  return f;
}

TEST(PackageCheckTest, EachFindingIsNamedWithItsRowColumnAndFile) {
  // Holds both files that a sound row refers to, so a case using it gets its findings from the
  // paths or the form and not from missing pictures.
  const Files all{{{kTbi + ".tbi", 1000}, {"desc/" + kDescFile, 10}}};
  // The quotes are doubled because this text is placed inside a quoted CSV field; once the field
  // is unquoted, the attribute has ordinary quotes.
  const std::string localDesc = "<img src=\"\"/home/s/out/春季/desc/" + kDescFile + "\"\">";
  const std::string windowsDesc = "<img src=\"\"D:\\包\\春季\\desc\\" + kDescFile + "\"\">";
  const std::string picture = kTbi + ":1:0:|;";
  struct Case {
    const char* what;
    std::string bytes;
    Files files;
    std::optional<ImportFolder> folder;
    // Stays true for a package with damaged rows, missing pictures or an odd byte count. It is
    // false when the byte order mark or the header is wrong, since the rows cannot then be read as
    // items.
    bool isPackage;
    std::vector<std::string> findings;  // each a part of one finding line, in order
    int notes;
  } cases[] = {
      {"a sound local package",
       package_bytes(item_line(picture, localDesc, "")),
       all,
       std::nullopt,
       true,
       {},
       0},
      {"sound for its Windows folder",
       package_bytes(item_line(picture, windowsDesc, "")),
       all,
       folder_of("d:/包"),
       true,
       {},
       0},
      {"another Windows folder",
       package_bytes(item_line(picture, windowsDesc, "")),
       all,
       folder_of("E:\\x"),
       true,
       {"1 个Windows图片路径不在导入文件夹 E:\\x 下：以 D:\\包\\春季\\ 开头，应以 E:\\x\\春季\\ "
        "开头",
        "修复：zuzi-cli relocate 春季.csv 春季.csv"},
       0},
      {"a local package checked for Wine",
       package_bytes(item_line(picture, localDesc, "")),
       all,
       folder_of("wine"),
       true,
       {"1 个本机图片路径", "应以 Z:\\home\\s\\out\\春季\\ 开头"},
       0},
      {"moved by hand: one finding for all its paths, with the repair",
       package_bytes(item_line(picture, "<img src=\"\"/old/春季/desc/" + kDescFile + "\"\">",
                               "<img>/old/春季/desc/" + kDescFile + "</img>") +
                     item_line(picture, "<img src=\"\"/old/春季/desc/" + kDescFile + "\"\">", "")),
       all,
       std::nullopt,
       true,
       {"描述中有 3 个本机图片路径指向别处：以 /old/春季/ 开头，应以 /home/s/out/春季/ 开头",
        "修复：zuzi-cli relocate 春季.csv 春季.csv"},
       0},
      {"renamed by hand under a Windows folder",
       package_bytes(
           item_line(picture, "<img src=\"\"D:\\包\\秋季\\desc\\" + kDescFile + "\"\">", "")),
       all,
       std::nullopt,
       true,
       {"1 个Windows图片路径指向别处：以 D:\\包\\秋季\\ 开头，应以 D:\\包\\春季\\ 开头"},
       0},
      {"a Windows folder is any folder when none is given",
       package_bytes(item_line(picture, windowsDesc, "")),
       all,
       std::nullopt,
       true,
       {},
       0},
      {"Z: is a mapped drive unless the path is this machine's",
       package_bytes(item_line(
           picture, "<img src=\"\"Z:\\网盘\\数据包\\春季\\desc\\" + kDescFile + "\"\">", "")),
       all,
       std::nullopt,
       true,
       {},
       0},
      {"a Wine path of this machine must name this place",
       package_bytes(
           item_line(picture, "<img src=\"\"Z:\\tmp\\春季\\desc\\" + kDescFile + "\"\">", "")),
       all,
       std::nullopt,
       true,
       {"1 个Wine图片路径指向别处：以 Z:\\tmp\\春季\\ 开头，应以 Z:\\home\\s\\out\\春季\\ 开头"},
       0},
      {"the assistant's newer export",
       newer_package_bytes(item_line(picture, localDesc, "", 67)),
       all,
       std::nullopt,
       true,
       {},
       0},
      {"the newer export still finds missing pictures and short rows",
       newer_package_bytes(item_line(picture, localDesc, "", 67) + item_line(picture, "", "", 60)),
       Files{{{kTbi + ".tbi", 1}}},
       std::nullopt,
       true,
       {"第 4 行，列 description：缺少描述图片文件 春季/desc/" + kDescFile,
        "第 5 行：有 60 个字段，应为 67 个"},
       0},
      {"a header that goes on with fewer Chinese names",
       newer_package_bytes("", false),
       all,
       std::nullopt,
       false,
       {"第 3 行：应为六十个中文列名"},
       0},
      {"a missing .tbi",
       package_bytes(item_line(picture, localDesc, "")),
       Files{{{"desc/" + kDescFile, 10}}},
       std::nullopt,
       true,
       {"第 4 行，列 picture：缺少图片文件 春季/" + kTbi + ".tbi"},
       0},
      {"a .tbi over the limit is a note",
       package_bytes(item_line(picture, localDesc, "")),
       Files{{{kTbi + ".tbi", 600000}, {"desc/" + kDescFile, 10}}},
       std::nullopt,
       true,
       {},
       1},
      {"a missing description picture",
       package_bytes(item_line(picture, "", "<img>D:\\包\\春季\\desc\\" + kDescFile + "</img>")),
       Files{{{kTbi + ".tbi", 1}}},
       std::nullopt,
       true,
       {"第 4 行，列 wireless_desc：缺少描述图片文件 春季/desc/" + kDescFile},
       0},
      {"a path of another package",
       package_bytes(item_line(picture, "<img src=\"\"/o/夏季/desc/" + kDescFile + "\"\">", "")),
       all,
       std::nullopt,
       true,
       {"1 个本机图片路径指向别处：以 /o/夏季/ 开头，应以 /home/s/out/春季/ 开头"},
       0},
      {"a short row",
       package_bytes(item_line(picture, localDesc, "", 59)),
       all,
       std::nullopt,
       true,
       {"第 4 行：有 59 个字段，应为 60 个"},
       0},
      {"broken quoting",
       package_bytes(item_line(picture, "say \"hi\"", "")),
       all,
       std::nullopt,
       true,
       {"第 4 行，列 description：引号不完整"},
       0},
      {"a wrong header",
       "\xFF\xFE" + utf8_to_ucs2le("version 2.00\nx\ny\n"),
       all,
       std::nullopt,
       false,
       {"第 1 行", "第 2 行", "第 3 行"},
       0},
      {"a UTF-8 CSV",
       "\xEF\xBB\xBF" + gbk_to_utf8(package_csv_header_gbk()),
       all,
       std::nullopt,
       false,
       {"字节顺序标记"},
       0},
      {"empty", "", all, std::nullopt, false, {"字节顺序标记"}, 0},
      {"an odd length",
       package_bytes(item_line(picture, localDesc, "")) + "x",
       all,
       std::nullopt,
       true,
       {"奇数"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackageCheckResult r = run(c.bytes, c.files, c.folder);
    EXPECT_EQ(r.isPackage, c.isPackage);
    std::vector<std::string> findings;
    int notes = 0;
    // Notes are kept apart because they must not raise the finding count: a .tbi of 600000 bytes
    // gives one note and leaves r.findings at 0.
    for (const PackageCheckLine& line : r.lines) {
      if (line.note) {
        ++notes;
      } else {
        findings.push_back(line.text);
      }
    }
    EXPECT_EQ(r.findings, static_cast<int>(findings.size()));
    EXPECT_EQ(notes, c.notes);
    // Every expected part in some finding; no finding when none is expected.
    if (c.findings.empty()) {
      // The message is evaluated only when the check fails, that is when findings has an element,
      // so front() is never called on an empty vector.
      EXPECT_TRUE(findings.empty()) << findings.front();
    }
    for (const std::string& part : c.findings) {
      // Each part is searched for in all findings, so two parts may match the same line, such as
      // the path finding and its repair.
      bool seen = false;
      for (const std::string& f : findings) seen = seen || f.find(part) != std::string::npos;
      EXPECT_TRUE(seen) << "no finding with: " << part
                        << (findings.empty() ? std::string() : "\nfirst: " + findings.front());
    }
  }
}

// A place whose path GBK cannot hold is a finding where the package job would refuse it.
TEST(PackageCheckTest, APlaceThePackageJobRefusesIsAFinding) {
  struct Case {
    const char* what;
    std::string path;  // the description's picture path
    // The exact count. The first path agrees with csvFolder and both files exist, so the emoji,
    // which GBK lacks, is the only cause of a finding. The second path does not contain csvFolder,
    // so the emoji never reaches it.
    int findings;
  } cases[] = {
      {"this machine's path", "/数据😀/春季/desc/" + kDescFile, 1},
      {"a Windows folder: only the name reaches the paths", "D:\\包\\春季\\desc\\" + kDescFile, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageCheckInput in;
    const std::string bytes =
        package_bytes(item_line(kTbi + ":1:0:|;", "<img src=\"\"" + c.path + "\"\">", ""));
    in.bytes = bytes;
    in.name = "春季";
    in.csvFolder = "/数据😀";
    in.fileSize = Files{{{kTbi + ".tbi", 1}, {"desc/" + kDescFile, 1}}};
    const PackageCheckResult r = check_package_bytes(in);
    // ASSERT leaves the test on a wrong count, so lines[0] below is read only after the expected
    // finding has been counted.
    ASSERT_EQ(r.findings, c.findings) << (r.lines.empty() ? "" : r.lines[0].text);
    if (c.findings > 0) {
      EXPECT_NE(r.lines[0].text.find("GBK"), std::string::npos) << r.lines[0].text;
    }
    EXPECT_TRUE(r.isPackage);
  }
}

TEST(PackageCheckTest, SummaryCountsRowsAndPictures) {
  const std::string desc = "<img src=\"\"/home/s/out/春季/desc/" + kDescFile + "\"\">";
  // Pictures are counted by reference, not by distinct file. The first row names the same .tbi
  // twice and the second row once, which makes 3, and the doubled description makes 2 description
  // pictures, though only two files exist.
  const PackageCheckResult r = run(
      package_bytes(item_line(kTbi + ":1:0:|;" + kTbi + ":2:0:1627207:28341|;", desc + desc, "") +
                    item_line(kTbi + ":1:0:|;", "", "")),
      Files{{{kTbi + ".tbi", 1}, {"desc/" + kDescFile, 1}}});
  EXPECT_EQ(package_check_summary(r), "检查完毕：2 行宝贝，3 张图片，2 张描述图片，0 个问题");
}

TEST(PackageCheckTest, RandomBytesAreNoPackageAndNeverHang) {
  // The fixed seed gives the same bytes on every run, so a round number in a failure is enough to
  // reproduce it.
  std::mt19937 random(17);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<size_t>(random() % 4096), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    if (round % 2 == 1) bytes.insert(0, "\xFF\xFE");  // past the byte order mark too
    const PackageCheckResult r = run(bytes, Files{});
    // Random bytes may be refused as a package or may produce findings; the one result ruled out
    // is a package without any finding.
    EXPECT_FALSE(r.isPackage && r.findings == 0) << "round " << round;
  }
}

}  // namespace
}  // namespace zuzi

namespace zuzi {
namespace {

// The fields of one item line (UTF-8) that the item rules read, the others as item_line
// has them.
struct RuleRow {
  std::string title = "陶瓷马克杯";
  std::string price = "19.90";
  // The defaults fit together: the SKU quantities 11 and 18 add up to 29, and both SKU prices are
  // 19.90, so the price lies in their range. Changing a single field therefore breaks a single
  // rule.
  std::string num = "29";
  std::string description = "<p>详情见图</p>";
  std::string skuProps = "19.90:11::1627207:28341;19.90:18::1627207:28340";
  std::string picture;  // a .tbi name
};

// Values go into their quoted fields unescaped, so a quote inside one must already be doubled. The
// picture is given as a bare name, and the rest of its entry is added here.
std::string rule_line(const RuleRow& r) {
  std::vector<std::string> f(60, "0");
  f[0] = "\"" + r.title + "\"";
  f[7] = r.price;
  f[9] = r.num;
  f[20] = "\"" + r.description + "\"";
  f[28] = "\"" + r.picture + ":1:0:|;\"";
  f[30] = "\"" + r.skuProps + "\"";
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line + "\n";
}

TEST(PackageCheckTest, EachBrokenRuleIsOneFindingOfItsRow) {
  ScopedHome home;
  // The folder must carry the base name of the CSV written below, 包.csv, because the checker looks
  // for the pictures there.
  const std::string folder = home.file("包");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Writes one picture file whose name is the digit repeated 32 times and returns that name
  // without its extension, ready for RuleRow::picture.
  auto tbi = [&](char digit, const std::string& bytes) {
    const std::string name(32, digit);
    EXPECT_TRUE(write_file(folder + "/" + name + ".tbi", bytes));
    return name;
  };
  const std::string whole = tbi('a', test::jpeg_bytes(800, 800));
  // Keeping only the first 3000 bytes cuts off the closing FF D9, which is what the finding for
  // row 9 reports.
  const std::string truncated = tbi('b', test::jpeg_bytes(1100, 1100, 4000).substr(0, 3000));
  const std::string empty = tbi('c', "");
  // Starts each row from sound values with an intact picture, then lets the case spoil it, so that
  // a finding can be traced to that one change.
  auto row = [&](auto change) {
    RuleRow r;
    r.picture = whole;
    change(r);
    return rule_line(r);
  };
  // The order of the cases is part of the expected texts: the first becomes row 4 and the last row
  // 11. A case inserted in the middle shifts the row numbers of all that follow.
  struct Case {
    std::string line;
    std::string finding;  // "" for none
    bool note;
  } cases[] = {
      {row([](RuleRow&) {}), "", false},
      {row([](RuleRow& r) { r.title.clear(); }), "第 5 行，列 title：标题不能为空", false},
      {row([](RuleRow& r) { r.num = "103"; }),
       "第 6 行，列 num（陶瓷马克杯）：应等于 SKU 数量之和 29，实为 103", false},
      {row([](RuleRow& r) { r.price = "25.00"; }),
       "第 7 行，列 price（陶瓷马克杯）：价格应在 SKU 价格 19.90 到 19.90 之间，实为 25.00", false},
      {row([](RuleRow& r) { r.description = std::string(26000, 'd'); }),
       "第 8 行，列 description（陶瓷马克杯）：描述应多于 5 个、少于 25000 个字符（UCS-2），实为 "
       "26000 个",
       false},
      {row([&](RuleRow& r) { r.picture = truncated; }),
       "第 9 行，列 picture（陶瓷马克杯）：图片 包/" + truncated +
           ".tbi：JPEG 图片不以 FF D9 结尾，不完整",
       false},
      {row([&](RuleRow& r) { r.picture = empty; }),
       "第 10 行，列 picture（陶瓷马克杯）：图片 包/" + empty + ".tbi：图片文件是空的（0 字节）",
       false},
      {row([](RuleRow& r) { r.price = "0", r.skuProps.clear(); }),
       "提示：第 11 行，列 price（陶瓷马克杯）：价格为 0，请确认", true},
  };
  std::string lines;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    lines += c.line;
    if (!c.finding.empty()) expected.push_back(c.finding);
  }
  ASSERT_TRUE(write_file(home.file("包.csv"), package_bytes(lines)));
  const PackageCheckResult r = check_package_file(home.file("包.csv"), std::nullopt);
  std::vector<std::string> got;
  for (const PackageCheckLine& line : r.lines) got.push_back(line.text);
  // Compares the full texts in row order, notes included, so an additional line for any row fails
  // the test.
  EXPECT_EQ(got, expected);
  // Of the 8 rows one is sound and one, with price 0 and no SKU, gives only a note; that leaves 6
  // findings. They fall on 6 different rows, so 6 items are refused as well.
  EXPECT_EQ(r.findings, 6);
  EXPECT_EQ(r.refused, 6);
  EXPECT_EQ(package_check_summary(r),
            "检查完毕：8 行宝贝，8 张图片，0 张描述图片，6 个问题，其中 6 个宝贝导入时会被拒绝");
  // The form and the files alone: every row is whole and every picture there.
  const PackageCheckResult files =
      check_package_file(home.file("包.csv"), std::nullopt, "", PackageCheckDepth::kFiles);
  // At this depth the item rules and the picture contents are not judged, so even the truncated
  // and the 0-byte .tbi pass because they exist.
  EXPECT_EQ(files.findings, 0);
  EXPECT_EQ(files.refused, 0);
}

}  // namespace
}  // namespace zuzi
