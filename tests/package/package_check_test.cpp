#include "package/package_check.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "package/csv_writer.h"
#include "package/package_reader.h"
#include "util/text.h"

namespace zuzi {
namespace {

const std::string kTbi = "0123456789abcdef0123456789abcdef";
const std::string kDescFile = "fedcba9876543210fedcba9876543210.jpg";

// One item line of 60 fields (UTF-8), with the picture, description and mobile fields given.
std::string item_line(const std::string& picture, const std::string& description,
                      const std::string& wireless, int fields = 60) {
  std::vector<std::string> f(static_cast<size_t>(fields), "0");
  if (fields > 20) f[20] = "\"" + description + "\"";
  if (fields > 28) f[28] = "\"" + picture + "\"";
  if (fields > 53) f[53] = "\"" + wireless + "\"";
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line + "\n";
}

std::string package_bytes(const std::string& itemLinesUtf8) {
  return "\xFF\xFE" + utf8_to_ucs2le(gbk_to_utf8(package_csv_header_gbk()) + itemLinesUtf8);
}

struct Files {
  std::map<std::string, int64_t> sizes;
  int64_t operator()(const std::string& relative) const {
    auto it = sizes.find(relative);
    return it == sizes.end() ? -1 : it->second;
  }
};

PackageCheckResult run(const std::string& bytes, const Files& files,
                       std::optional<ImportFolder> folder = std::nullopt) {
  PackageCheckInput in;
  in.bytes = bytes;
  in.name = "春季";
  in.csvFolder = "/home/s/out";
  in.importFolder = folder;
  in.fileSize = files;
  return check_package_bytes(in);
}

ImportFolder folder_of(const std::string& value) {
  ImportFolder f;
  EXPECT_TRUE(parse_import_folder(value, &f, nullptr));
  return f;
}

TEST(PackageCheckTest, EachFindingIsNamedWithItsRowColumnAndFile) {
  const Files all{{{kTbi + ".tbi", 1000}, {"desc/" + kDescFile, 10}}};
  const std::string localDesc = "<img src=\"\"/home/s/out/春季/desc/" + kDescFile + "\"\">";
  const std::string windowsDesc = "<img src=\"\"D:\\包\\春季\\desc\\" + kDescFile + "\"\">";
  const std::string picture = kTbi + ":1:0:|;";
  struct Case {
    const char* what;
    std::string bytes;
    Files files;
    std::optional<ImportFolder> folder;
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
       {"第 4 行，列 description：", "不在导入文件夹 E:\\x 下"},
       0},
      {"a local package checked for Wine",
       package_bytes(item_line(picture, localDesc, "")),
       all,
       folder_of("wine"),
       true,
       {"Z:\\home\\s\\out\\春季\\desc\\" + kDescFile},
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
       {"第 4 行，列 description：", "春季\\desc\\" + kDescFile},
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
      EXPECT_TRUE(findings.empty()) << findings.front();
    }
    for (const std::string& part : c.findings) {
      bool seen = false;
      for (const std::string& f : findings) seen = seen || f.find(part) != std::string::npos;
      EXPECT_TRUE(seen) << "no finding with: " << part
                        << (findings.empty() ? std::string() : "\nfirst: " + findings.front());
    }
  }
}

TEST(PackageCheckTest, SummaryCountsRowsAndPictures) {
  const std::string desc = "<img src=\"\"/home/s/out/春季/desc/" + kDescFile + "\"\">";
  const PackageCheckResult r = run(
      package_bytes(item_line(kTbi + ":1:0:|;" + kTbi + ":2:0:1627207:28341|;", desc + desc, "") +
                    item_line(kTbi + ":1:0:|;", "", "")),
      Files{{{kTbi + ".tbi", 1}, {"desc/" + kDescFile, 1}}});
  EXPECT_EQ(package_check_summary(r), "检查完毕：2 行宝贝，3 张图片，2 张描述图片，0 个问题");
}

TEST(PackageCheckTest, RandomBytesAreNoPackageAndNeverHang) {
  std::mt19937 random(17);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<size_t>(random() % 4096), '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    if (round % 2 == 1) bytes.insert(0, "\xFF\xFE");  // past the byte order mark too
    const PackageCheckResult r = run(bytes, Files{});
    EXPECT_FALSE(r.isPackage && r.findings == 0) << "round " << round;
  }
}

}  // namespace
}  // namespace zuzi
