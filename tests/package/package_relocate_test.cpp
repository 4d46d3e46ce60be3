/*
 * Exercises relocate_package on small packages built on disk: a UCS-2 CSV, a folder of the same
 * name with one .tbi, and a desc picture. make_package writes such a package, and
 * description_paths reads the picture paths back out of the CSV, so a test can compare paths
 * before and after a move. Many of the tests follow a relocate with check_package_file, so the two
 * must agree on which paths are right. The cases cover plain moves, refusals, repairs in place,
 * runs stopped half-way and copying between file systems. On failure the old package must still be
 * there unchanged.
 */
#include "package/package_relocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/csv_writer.h"
#include "package/package_check.h"
#include "package/package_reader.h"
#include "package/package_texts.h"
#include "support/scoped_home.h"
#include "util/replacing_file.h"
#include "util/text.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// The stem of the .tbi file that make_package writes and item_line names in field 28. The two uses
// must match, or the CSV would point at a picture the folder does not hold.
const std::string kTbi = "0123456789abcdef0123456789abcdef";
const std::string kDescFile = "fedcba9876543210fedcba9876543210.jpg";

// Builds one tab-separated record of 60 fields, all "0" except the description, the picture list
// and one empty quoted field. The description goes between quotes as it is, so a caller must
// already have doubled the quotes inside it, as make_package's default form does.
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
                         const std::string& pathForm,
                         const std::string& descriptionForm = "<img src=\"\"$PATH\"\">") {
  // Creating the deepest folder makes its parents as well, so both pictures can be written
  // straight after.
  fs::create_directories(folder + "/" + name + "/desc");
  write_file(folder + "/" + name + "/" + kTbi + ".tbi", "tbi bytes");
  write_file(folder + "/" + name + "/desc/" + kDescFile, "desc bytes");
  // The local form depends on folder and name, which is why an empty pathForm stands for it:
  // folder "/h/a" and name "春季" give "/h/a/春季/desc/" plus the picture's name.
  const std::string path = pathForm.empty() ? folder + "/" + name + "/desc/" + kDescFile : pathForm;
  const std::string csv = folder + "/" + name + ".csv";
  // Starts with the two-byte little-endian mark, then the header and one item line. The header is
  // turned from GBK into UTF-8 first, so that header and item are joined in one encoding before
  // the whole text becomes UCS-2. Each $PATH in the form gets the same path.
  write_file(
      csv,
      "\xFF\xFE" + utf8_to_ucs2le(gbk_to_utf8(package_csv_header_gbk()) +
                                  item_line(str_replaced(descriptionForm, "$PATH", path.c_str()))));
  return csv;
}

// The CSV's text (UTF-8) and its picture paths, learned as check and relocate learn them.
std::vector<std::string> description_paths(const std::string& csv, std::string* text = nullptr) {
  // substr(2) drops the FF FE mark that make_package wrote, so that the mark does not become part
  // of the first record.
  const std::string all = ucs2le_to_utf8(read_file(csv).substr(2));
  std::vector<std::string> prefixes;
  const std::vector<CsvRecord> records = split_csv_records(all);
  // The item is the fourth record, so the loop skips the three that come from the header.
  for (size_t r = 3; r < records.size(); ++r) {
    for (int column : {kCsvDescriptionColumn, kCsvWirelessColumn}) {
      const CsvField& field = records[r].fields.at(static_cast<size_t>(column));
      // Prefixes are learned from unescaped field values, while the search below runs over the raw
      // text. That keeps begin and end as offsets into the CSV text, which lets a test compare
      // everything around a path too.
      learn_picture_prefixes(csv_field_value(all, field), &prefixes);
    }
  }
  std::vector<std::string> paths;
  for (const PicturePath& p : find_picture_paths(all, prefixes)) {
    paths.push_back(all.substr(p.begin, p.end - p.begin));
  }
  if (text != nullptr) *text = all;
  return paths;
}

// An empty result means that no path was recognised, so a failed comparison shows "" instead of
// reading past the end of an empty vector.
std::string description_path(const std::string& csv) {
  const std::vector<std::string> paths = description_paths(csv);
  return paths.empty() ? std::string() : paths[0];
}

// A value that does not parse marks the test as failed but does not stop it, since ADD_FAILURE is
// not fatal; the folder is returned either way.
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
      // $NEWW has to come before $NEW, because $NEW is also the start of $NEWW and would leave a
      // stray W behind. substr(2) takes off the drive and colon, which the forms spell out
      // themselves as "Z:".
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
    // One target, "b/新", has no .csv ending. The checks below therefore take the place of the new
    // package from r.csvPath and not from the request.
    request.to = home.file(c.to);
    request.importFolder = c.importFolder;
    std::vector<std::string> logged;
    const RelocateResult r =
        relocate_package(request, [&](const std::string& line) { logged.push_back(line); });
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(description_path(r.csvPath), expand(c.expected));
    // The package holds one description path, so the count is 1 in every form, including the case
    // that stays in place.
    EXPECT_EQ(r.pathsRewritten, 1);
    const std::string newName = fs::path(r.csvPath).stem().string();
    const std::string newPackage = fs::path(r.csvPath).parent_path().string() + "/" + newName;
    EXPECT_EQ(read_file(newPackage + "/" + kTbi + ".tbi"), "tbi bytes");
    EXPECT_EQ(read_file(newPackage + "/desc/" + kDescFile), "desc bytes");
    // For the in-place case the old and new CSV are the same file, so expecting the old one to be
    // gone holds just for a real move.
    if (r.csvPath != from) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_FALSE(fs::exists(oldFolder + "/春季"));
    }
    // check passes the moved package for its form.
    const PackageCheckResult checked =
        check_package_file(r.csvPath, c.importFolder, "", PackageCheckDepth::kFiles);
    EXPECT_EQ(checked.findings, 0) << (checked.lines.empty() ? "" : checked.lines[0].text);
  }
}

TEST(PackageRelocateTest, RefusalsAndFailuresLeaveTheOldPackageIntact) {
  struct Case {
    const char* what;
    std::string to;
    std::function<void(const std::string& home)> prepare;
    // How many files may be handled before the run fails as if the disk were full; -1 in the cases
    // that are refused for another reason. The package has two pictures, so 1 stops between them
    // and 0 stops before the first.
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
      {"a full disk half-way", "b/x.csv", [](const std::string&) {}, 1, kDiskFullText},
      {"a full disk at the first file", "b/x.csv", [](const std::string&) {}, 0, kDiskFullText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    const std::string from = make_package(home.file("a"), "春季", "");
    const std::string before = read_file(from);
    c.prepare(home.path());
    // Taken before the run, so that a CSV wrongly created by relocate is not mistaken for the one
    // that prepare put there.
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
    // Comparing bytes shows that the files are unchanged; this shows that the old package as a
    // whole is still one that check accepts.
    EXPECT_EQ(check_package_file(from, std::nullopt, "", PackageCheckDepth::kFiles).findings, 0);
    if (existedCsv) {
      EXPECT_EQ(read_file(home.file(c.to)), "mine");
    }
    // Nothing of a new package left behind beside the old one or in b/.
    if (fs::exists(home.file("b"))) {
      // The target's own two names are let through, since prepare may have made them. A leftover
      // under a temporary name such as ".x.csv.zuzi-tmp-..." fails here.
      for (const auto& entry : fs::directory_iterator(home.file("b"))) {
        const std::string n = entry.path().filename().string();
        EXPECT_TRUE(n == "x.csv" || n == "x") << n;
      }
    }
  }
}

// A package moved or renamed by hand is a finding of check; relocate onto itself mends
// it, and check then passes.
TEST(PackageRelocateTest, InPlaceRepairsAPackageMovedOrRenamedByHand) {
  struct Case {
    const char* what;
    std::string pathForm;  // as the package was written ($OLD: its first folder)
    std::string lies;      // where it lies now, under the home folder
    std::string expected;  // the repaired path ($HERE: the folder it lies in)
  } cases[] = {
      {"moved by hand", "$OLD/春季/desc/" + kDescFile, "elsewhere/春季.csv",
       "$HERE/春季/desc/" + kDescFile},
      {"renamed by hand", "$OLD/春季/desc/" + kDescFile, "a/shop1.csv",
       "$HERE/shop1/desc/" + kDescFile},
      {"Wine, moved by hand", "Z:$OLDW\\春季\\desc\\" + kDescFile, "elsewhere/春季.csv",
       "Z:$HEREW\\春季\\desc\\" + kDescFile},
      {"a Windows folder keeps its folder, with the name", "D:\\包\\春季\\desc\\" + kDescFile,
       "a/shop1.csv", "D:\\包\\shop1\\desc\\" + kDescFile},
      {"a mapped Z: drive is a Windows folder", "Z:\\网盘\\春季\\desc\\" + kDescFile, "a/shop1.csv",
       "Z:\\网盘\\shop1\\desc\\" + kDescFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    const std::string old = home.file("a");
    auto expand = [&](std::string s, const std::string& here) {
      // The keys ending in W are replaced before the shorter ones they begin with; the other way
      // round, "$OLDW" would turn into the old folder followed by a W.
      s = str_replaced(s, "$OLDW", wine_path(old).substr(2).c_str());
      s = str_replaced(s, "$HEREW", wine_path(here).substr(2).c_str());
      s = str_replaced(s, "$OLD", old.c_str());
      return str_replaced(s, "$HERE", here.c_str());
    };
    const std::string written = make_package(old, "春季", expand(c.pathForm, old));
    const std::string csv = home.file(c.lies);
    const std::string here = fs::path(csv).parent_path().string();
    // A rename does not create the folder it moves into, so "elsewhere" must exist first. The CSV
    // and its folder are then renamed separately, with the folder taking the CSV's stem, and the
    // text inside the CSV keeps its old path.
    fs::create_directories(here);
    fs::rename(written, csv);
    fs::rename(old + "/春季", here + "/" + fs::path(csv).stem().string());
    const std::string before = read_file(csv);

    const PackageCheckResult moved =
        check_package_file(csv, std::nullopt, "REPAIR", PackageCheckDepth::kFiles);
    ASSERT_EQ(moved.findings, 1);
    // The third argument given to check comes back in the finding as the repair to run.
    EXPECT_NE(moved.lines[0].text.find("修复：REPAIR"), std::string::npos) << moved.lines[0].text;

    RelocateRequest request;
    request.from = csv;
    request.to = csv;
    const RelocateResult r = relocate_package(request, {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.pathsRewritten, 1);
    EXPECT_EQ(description_path(csv), expand(c.expected, here));
    const PackageCheckResult repaired =
        check_package_file(csv, std::nullopt, "", PackageCheckDepth::kFiles);
    EXPECT_EQ(repaired.findings, 0) << (repaired.lines.empty() ? "" : repaired.lines[0].text);
    // Run again: nothing left to do.
    const RelocateResult again = relocate_package(request, {});
    ASSERT_TRUE(again.ok) << again.message;
    // A repaired package gives the repair nothing more to rewrite, so running it twice does no
    // harm.
    EXPECT_EQ(again.pathsRewritten, 0);
  }
}

// Whatever the description holds around its picture paths stays byte for byte.
TEST(PackageRelocateTest, NothingOutsideAPicturePathChanges) {
  ScopedHome home;
  const std::string folder = home.file("Tom's shop (2)/a b");
  // Puts the path in a CSS url(), a src attribute and plain text in brackets, next to the same
  // quotes, spaces and brackets that the folder name contains. The http link ends in /春季/desc/ and
  // the picture's name too, but it is no picture path and must stay, hence three paths and not
  // four.
  const std::string description =
      "<div style=\"\"font:12px/1.5 arial;background:url($PATH) no-repeat\"\">"
      "<img alt=\"\"Tom's\"\" title=\"\"say \"\"hi\"\"\"\" src=\"\"$PATH\"\">"
      "<p>(见 $PATH)</p><a href=\"\"http://h/春季/desc/" +
      kDescFile + "\"\">x</a></div>";
  const std::string from = make_package(folder, "春季", "", description);
  std::string before;
  const std::vector<std::string> oldPaths = description_paths(from, &before);
  ASSERT_EQ(oldPaths.size(), 3u);
  RelocateRequest request;
  request.from = from;
  request.to = home.file("new (1)/Tom's 店.csv");
  const RelocateResult r = relocate_package(request, {});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.pathsRewritten, 3);
  std::string after;
  description_paths(r.csvPath, &after);
  // All three old paths are the same string, so replacing that string in the old text gives
  // exactly the text expected after the move. A changed byte elsewhere would show up as a
  // difference.
  EXPECT_EQ(after, str_replaced(before, oldPaths[0].c_str(),
                                (home.file("new (1)/Tom's 店/desc/") + kDescFile).c_str()));
  EXPECT_EQ(check_package_file(r.csvPath, std::nullopt, "", PackageCheckDepth::kFiles).findings, 0);
}

TEST(PackageRelocateTest, PathsThatNameNoPictureOfThePackageAreRefused) {
  ScopedHome home;
  // Both the folder name 夏季 and the picture's name differ from what the package holds, so the path
  // cannot be matched to its picture. Relocate must then refuse and leave the CSV as it was.
  const std::string csv =
      make_package(home.file("a"), "春季", "/elsewhere/夏季/desc/" + std::string(32, 'a') + ".jpg");
  const std::string before = read_file(csv);
  RelocateRequest request;
  request.from = csv;
  request.to = csv;
  const RelocateResult r = relocate_package(request, {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("没有改动"), std::string::npos) << r.message;
  EXPECT_EQ(read_file(csv), before);
}

TEST(PackageRelocateTest, APlaceThePackageJobRefusesIsRefused) {
  ScopedHome home;
  const std::string from = make_package(home.file("a"), "春季", "");
  const std::string before = read_file(from);
  RelocateRequest request;
  request.from = from;
  // The emoji has no GBK encoding, and the message must say so. The refusal has to come before
  // anything is created, which the last check of this test confirms.
  request.to = home.file("数据😀/春季.csv");
  const RelocateResult r = relocate_package(request, {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("GBK"), std::string::npos) << r.message;
  EXPECT_EQ(read_file(from), before);
  EXPECT_FALSE(fs::exists(home.file("数据😀")));
}

// A process id that no process has now.
pid_t ended_process() {
  const pid_t child = ::fork();
  // _exit ends the child at once, without running exit handlers or flushing output buffers copied
  // from the test process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The id is free by now, because waitpid has reaped the child; until then a dead child still
  // occupies its id.
  return child;
}

// A relocate stopped at any step is finished by the same relocate run again, and what
// it left under temporary names goes; the seller's own files stay.
TEST(PackageRelocateTest, ARunStoppedHalfWayIsFinishedByTheNextOne) {
  struct Case {
    const char* what;
    // From the finished move (old package restored beside it), the state a stop leaves.
    std::function<void(const std::string& home)> stopped;
  } cases[] = {
      {"stopped while mirroring the folder",
       [](const std::string& h) {
         fs::remove_all(h + "/b/x");
         fs::remove(h + "/b/x.csv");
         const std::string dead = std::to_string(ended_process());
         fs::create_directories(h + "/b/.x.zuzi-tmp-" + dead + "-aB12cD/desc");
         write_file(h + "/b/.x.zuzi-tmp-" + dead + "-aB12cD/" + kTbi + ".tbi", "part");
       }},
      {"stopped before the CSV was put in place",
       [](const std::string& h) {
         fs::remove(h + "/b/x.csv");
         write_file(h + "/b/.x.csv.zuzi-tmp-" + std::to_string(ended_process()) + "-aB12cD", "p");
       }},
      {"stopped before the old package went", [](const std::string&) {}},
      {"stopped while the old folder went",
       [](const std::string& h) {
         fs::rename(h + "/a/春季",
                    h + "/a/.春季.zuzi-tmp-" + std::to_string(ended_process()) + "-aB12cD");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedHome home;
    const std::string from = make_package(home.file("a"), "春季", "");
    // Keeps a copy of the old package, since the complete first run removes the original. Copying
    // it back later leaves old and new side by side, and each case's stopped function then takes
    // away what its stop would not have reached.
    fs::copy(home.file("a"), home.file("saved"), fs::copy_options::recursive);
    RelocateRequest request;
    request.from = from;
    request.to = home.file("b/x.csv");
    const RelocateResult first = relocate_package(request, {});
    ASSERT_TRUE(first.ok) << first.message;
    const std::string moved = read_file(home.file("b/x.csv"));
    // fs::copy without an overwrite option fails on a file that already exists, so this step
    // relies on the first run having removed the old files.
    fs::copy(home.file("saved"), home.file("a"), fs::copy_options::recursive);
    // The seller's own folder with a name like a temporary's is no temporary.
    fs::create_directories(home.file("b/x.ab12Cd"));
    c.stopped(home.path());

    const RelocateResult again = relocate_package(request, {});
    ASSERT_TRUE(again.ok) << again.message;
    // The resumed run must produce the same CSV, byte for byte, as the run that was not stopped.
    EXPECT_EQ(read_file(home.file("b/x.csv")), moved);
    EXPECT_EQ(read_file(home.file("b/x/" + kTbi + ".tbi")), "tbi bytes");
    EXPECT_EQ(read_file(home.file("b/x/desc/" + kDescFile)), "desc bytes");
    EXPECT_FALSE(fs::exists(from));
    std::vector<std::string> left;
    for (const char* folder : {"a", "b"}) {
      for (const auto& entry : fs::directory_iterator(home.file(folder))) {
        left.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
    // A directory is listed in no fixed order, so the names are sorted before comparing. The
    // expected list has no entry under a/, so the old CSV, the old folder and its temporary name
    // must all be gone, while the folder a itself must still exist to be listed.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"b/x", "b/x.ab12Cd", "b/x.csv"}));
  }
}

// A new folder this program did not make is never taken for its own.
TEST(PackageRelocateTest, AForeignFolderAtTheNewPlaceIsNeverTouched) {
  ScopedHome home;
  const std::string from = make_package(home.file("a"), "春季", "");
  // Has a desc folder like a package's, but none of the package's pictures. In the stopped runs
  // above, b/x held the whole package and was accepted; here it must be refused.
  fs::create_directories(home.file("b/x/desc"));
  write_file(home.file("b/x/mine.txt"), "mine");
  RelocateRequest request;
  request.from = from;
  request.to = home.file("b/x.csv");
  const RelocateResult r = relocate_package(request, {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("已经存在，不会覆盖它"), std::string::npos) << r.message;
  EXPECT_EQ(read_file(home.file("b/x/mine.txt")), "mine");
  EXPECT_TRUE(fs::exists(from));
}

// Across file systems the files are copied, then the old ones removed.
TEST(PackageRelocateTest, AcrossFileSystemsCopiesThenRemoves) {
  ScopedHome home;
  const std::string other = "/dev/shm";
  struct stat a {
  }, b{};
  // A rename cannot cross file systems, so differing device numbers are what force the copy.
  // Without a second file system there is nothing to test, and the test is skipped.
  if (::stat(home.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system here";
  }
  const std::string from = make_package(home.file("a"), "春季", "");
  // The process id keeps test runs going on at the same time out of each other's folder.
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
  // The target lies outside the home folder, so the test removes it itself.
  fs::remove_all(target);
}

}  // namespace
}  // namespace zuzi
