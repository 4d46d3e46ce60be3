#include "package/package_relocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/csv_writer.h"
#include "package/package_check.h"
#include "package/package_reader.h"
#include "support/scoped_home.h"
#include "util/text.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

const std::string kTbi = "0123456789abcdef0123456789abcdef";
const std::string kDescFile = "fedcba9876543210fedcba9876543210.jpg";

std::string item_line(const std::string& description) {
  std::vector<std::string> f(60, "0");
  f[20] = "\"" + description + "\"";
  f[28] = "\"" + kTbi + ":1:0:|;\"";
  f[53] = "\"\"";
  std::string line;
  for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
  return line + "\n";
}

// A package NAME.csv in folder with one .tbi and one description picture, its
// description naming the picture by `path` (empty: the local path).
std::string make_package(const std::string& folder, const std::string& name,
                         const std::string& pathForm) {
  fs::create_directories(folder + "/" + name + "/desc");
  write_file(folder + "/" + name + "/" + kTbi + ".tbi", "tbi bytes");
  write_file(folder + "/" + name + "/desc/" + kDescFile, "desc bytes");
  const std::string path = pathForm.empty() ? folder + "/" + name + "/desc/" + kDescFile : pathForm;
  const std::string csv = folder + "/" + name + ".csv";
  write_file(csv, "\xFF\xFE" + utf8_to_ucs2le(gbk_to_utf8(package_csv_header_gbk()) +
                                              item_line("<img src=\"\"" + path + "\"\">")));
  return csv;
}

std::string description_path(const std::string& csv) {
  const std::string text = ucs2le_to_utf8(read_file(csv).substr(2));
  const std::vector<DescPicturePath> paths = find_desc_picture_paths(text);
  return paths.empty() ? std::string() : text.substr(paths[0].begin, paths[0].end - paths[0].begin);
}

std::optional<ImportFolder> folder_of(const std::string& value) {
  ImportFolder f;
  if (!parse_import_folder(value, &f, nullptr)) ADD_FAILURE() << value;
  return f;
}

TEST(PackageRelocateTest, MovesWithTheFolderAndRewritesEveryPath) {
  struct Case {
    const char* what;
    std::string pathForm;  // the package's description path ("" local; $OLD: the old folder)
    std::string to;        // under the home folder
    std::optional<ImportFolder> importFolder;
    std::string expected;  // the new path ($NEW: the new folder)
  } cases[] = {
      {"local follows the new place", "", "b/新.csv", std::nullopt, "$NEW/新/desc/" + kDescFile},
      {"wine follows the new place", "Z:$OLDW\\春季\\desc\\" + kDescFile, "b/新.csv", std::nullopt,
       "Z:$NEWW\\新\\desc\\" + kDescFile},
      {"a Windows folder stays, with the new name", "D:\\包\\春季\\desc\\" + kDescFile, "b/新.csv",
       std::nullopt, "D:\\包\\新\\desc\\" + kDescFile},
      {"for an import folder", "", "b/新", folder_of("E:/x"), "E:\\x\\新\\desc\\" + kDescFile},
      {"in place for a Windows folder", "", "a/春季.csv", folder_of("\\\\srv\\s"),
       "\\\\srv\\s\\春季\\desc\\" + kDescFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    const std::string oldFolder = home.file("a");
    const std::string newFolder = home.file("b");
    auto expand = [&](std::string s) {
      for (auto [key, value] : {std::pair{std::string("$OLDW"), wine_path(oldFolder).substr(2)},
                                std::pair{std::string("$NEWW"), wine_path(newFolder).substr(2)},
                                std::pair{std::string("$NEW"), newFolder}}) {
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
      }
      return s;
    };
    const std::string from = make_package(oldFolder, "春季", expand(c.pathForm));
    RelocateRequest request;
    request.from = from;
    request.to = home.file(c.to);
    request.importFolder = c.importFolder;
    std::vector<std::string> logged;
    const RelocateResult r =
        relocate_package(request, [&](const std::string& line) { logged.push_back(line); });
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(description_path(r.csvPath), expand(c.expected));
    EXPECT_EQ(r.pathsRewritten, 1);
    const std::string newName = fs::path(r.csvPath).stem().string();
    const std::string newPackage = fs::path(r.csvPath).parent_path().string() + "/" + newName;
    EXPECT_EQ(read_file(newPackage + "/" + kTbi + ".tbi"), "tbi bytes");
    EXPECT_EQ(read_file(newPackage + "/desc/" + kDescFile), "desc bytes");
    if (r.csvPath != from) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_FALSE(fs::exists(oldFolder + "/春季"));
    }
    // check passes the moved package for its form.
    const PackageCheckResult checked =
        check_package_file(r.csvPath, c.importFolder, PackageCheckDepth::kFiles);
    EXPECT_EQ(checked.findings, 0) << (checked.lines.empty() ? "" : checked.lines[0].text);
  }
}

TEST(PackageRelocateTest, RefusalsAndFailuresLeaveTheOldPackageIntact) {
  struct Case {
    const char* what;
    std::string to;
    std::function<void(const std::string& home)> prepare;
    int failAfterFiles;
    std::string inMessage;
  } cases[] = {
      {"an existing CSV", "b/x.csv",
       [](const std::string& h) {
         fs::create_directories(h + "/b");
         write_file(h + "/b/x.csv", "mine");
       },
       -1, "已经存在"},
      {"an existing folder", "b/x.csv",
       [](const std::string& h) { fs::create_directories(h + "/b/x"); }, -1, "已经存在"},
      {"inside the package folder", "a/春季/x.csv", [](const std::string&) {}, -1, "里面"},
      {"a full disk half-way", "b/x.csv", [](const std::string&) {}, 1, "原数据包没有改动"},
      {"a full disk at the first file", "b/x.csv", [](const std::string&) {}, 0,
       "原数据包没有改动"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    const std::string from = make_package(home.file("a"), "春季", "");
    const std::string before = read_file(from);
    c.prepare(home.path());
    const bool existedCsv = fs::exists(home.file(c.to));
    RelocateRequest request;
    request.from = from;
    request.to = home.file(c.to);
    request.failAfterFiles = c.failAfterFiles;
    const RelocateResult r = relocate_package(request, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(c.inMessage), std::string::npos) << r.message;
    EXPECT_EQ(read_file(from), before);
    EXPECT_EQ(read_file(home.file("a/春季/" + kTbi + ".tbi")), "tbi bytes");
    EXPECT_EQ(read_file(home.file("a/春季/desc/" + kDescFile)), "desc bytes");
    EXPECT_EQ(check_package_file(from, std::nullopt, PackageCheckDepth::kFiles).findings, 0);
    if (existedCsv) {
      EXPECT_EQ(read_file(home.file(c.to)), "mine");
    }
    // Nothing of a new package left behind beside the old one or in b/.
    if (fs::exists(home.file("b"))) {
      for (const auto& entry : fs::directory_iterator(home.file("b"))) {
        const std::string n = entry.path().filename().string();
        EXPECT_TRUE(n == "x.csv" || n == "x") << n;
      }
    }
  }
}

// Across file systems the files are copied, then the old ones removed.
TEST(PackageRelocateTest, AcrossFileSystemsCopiesThenRemoves) {
  ScopedHome home;
  const std::string other = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(home.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system here";
  }
  const std::string from = make_package(home.file("a"), "春季", "");
  const std::string target = other + "/zuzi-relocate-" + std::to_string(::getpid());
  RelocateRequest request;
  request.from = from;
  request.to = target + "/新.csv";
  const RelocateResult r = relocate_package(request, {});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.copied);
  EXPECT_EQ(read_file(target + "/新/" + kTbi + ".tbi"), "tbi bytes");
  EXPECT_EQ(description_path(target + "/新.csv"), target + "/新/desc/" + kDescFile);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(fs::exists(home.file("a/春季")));
  fs::remove_all(target);
}

}  // namespace
}  // namespace zuzi
