// zuzi-cli check and relocate (ZUZI_NEEDS_CLI) on files that are no package and on
// bad usage; the round on a real package is in cmd_pack_test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "package/csv_writer.h"
#include "package/package_reader.h"
#include "support/run_program.h"
#include "support/scoped_home.h"
#include "util/text.h"

namespace zuzi {
namespace {

// Exit status 1 stands for a command that ran and refused its input, 2 for arguments it would not
// take. The POSIX import folder gives 2 although noise.csv would fail too, so the option is judged
// before the file decides the status.
TEST(CmdPackageTest, NoPackageAndBadUsage) {
  ScopedHome home;
  // The fixed seed gives the same 5000 bytes in each run, so whether they begin with a byte order
  // mark does not change from run to run.
  std::mt19937 random(5);
  std::string noise(5000, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  write_file(home.file("noise.csv"), noise);
  // These bytes do start with a mark, EF BB BF, but it is the UTF-8 one. The expected message is
  // the same as for random bytes.
  write_file(home.file("utf8.csv"), "\xEF\xBB\xBFversion 1.00\ntitle\tcid\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    // Looked for in standard output. An empty string is found at position 0 of any text, so those
    // rows check the exit status alone.
    std::string inOut;
  } cases[] = {
      {"random bytes", {"check", home.file("noise.csv")}, 1, "字节顺序标记"},
      {"a UTF-8 CSV", {"check", home.file("utf8.csv")}, 1, "字节顺序标记"},
      {"a folder", {"check", home.path()}, 1, "不是一个文件"},
      {"no such file", {"check", home.file("none.csv")}, 1, "无法打开"},
      {"check without a file", {"check"}, 2, ""},
      {"check with a POSIX folder",
       {"check", home.file("noise.csv"), "--import-folder", "/srv"},
       2,
       ""},
      {"relocate with one path", {"relocate", home.file("noise.csv")}, 2, ""},
      {"relocate random bytes", {"relocate", home.file("noise.csv"), home.file("b.csv")}, 1, ""},
      {"relocate with an unknown option",
       {"relocate", home.file("noise.csv"), home.file("b.csv"), "--force"},
       2,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ProgramOptions options;
    options.env["ZUZI_HOME"] = home.path();
    const test::ProgramResult r = test::run_program(test::bin_path("zuzi-cli"), c.args, options);
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
  }
  // Several rows, two of them well-formed relocate calls, name this file as their source. Equal
  // bytes at the end show that a refused command left it as it was.
  EXPECT_EQ(read_file(home.file("noise.csv")), noise);
}

// Import folders are folders Windows can make; every refusal names importFolder, on
// the command line and in the settings file alike.
TEST(CmdPackageTest, ImportFoldersFollowWindowsRules) {
  ScopedHome home;
  // Two bytes, the UTF-16LE mark and nothing after it, so check has no package to accept. An
  // accepted folder therefore still ends in status 1, while a refused one ends in 2.
  write_file(home.file("p.csv"), "\xFF\xFE");
  struct Case {
    std::string folder;
    std::string why;  // in the message
  } cases[] = {
      {"D:\\a\"b", "“\"”"},
      {"D:\\Tom's", ""},  // an apostrophe is a folder name's character: accepted
      {"D:\\a<b>", "“<”"},
      {"D:\\a*?|", "“*”"},
      {"D:\\a:b", "“:”"},
      {"D:\\a\tb", "控制字符"},
      {"\\\\srv", "服务器和共享名"},
      {"D:\\x ", "以空格或点结尾"},
      {"D:\\x.", "以空格或点结尾"},
      {"D:\\nul.txt", "保留的设备名"},
      {"E:\\Com1", "保留的设备名"},
      {"D:\\数据😀", "GBK"},
      {"D:\\" + std::string(230, 'x'), "259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    test::ProgramOptions options;
    options.env["ZUZI_HOME"] = home.path();
    // An empty ZUZI_CONFIG counts as not set, so a value inherited from the developer's shell
    // cannot choose a settings file for this run.
    options.env["ZUZI_CONFIG"] = "";
    const test::ProgramResult r =
        test::run_program(test::bin_path("zuzi-cli"),
                          {"check", home.file("p.csv"), "--import-folder", c.folder}, options);
    if (c.why.empty()) {
      // Status 1 rather than 2 shows that the folder passed the option's rules and the run went on
      // to fail on p.csv. The settings file round below is skipped for such a folder.
      EXPECT_EQ(r.exitCode, 1) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("importFolder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;

    // The same value in the settings file is refused when they are read.
    std::string escaped;
    // Writes the folder as the inside of a JSON string: a backslash or quote gets a backslash
    // before it, and a tab becomes \t, because JSON allows no raw control character there. Without
    // this the file would be refused as bad JSON before the folder's rules ran. D:\a"b becomes
    // D:\\a\"b.
    for (char ch : c.folder) {
      if (ch == '\\' || ch == '"') escaped += '\\';
      if (ch == '\t') {
        escaped += "\\t";
        continue;
      }
      escaped += ch;
    }
    write_file(home.file("zuzi.json"), "{\"importFolder\": \"" + escaped + "\"}");
    const test::ProgramResult read = test::run_program(
        test::bin_path("zuzi-cli"),
        {"check", home.file("p.csv"), "--config", home.file("zuzi.json")}, options);
    EXPECT_EQ(read.exitCode, 2) << read.err;
    // The settings reader puts the key in quotes, which tells this message from one about the
    // command line option.
    EXPECT_NE(read.err.find("\"importFolder\""), std::string::npos) << read.err;
  }
}

// relocate killed while it puts the package's files in place (500 of 12000): the same
// command run again finishes the move, and nothing is left beside it.
TEST(CmdPackageTest, AKilledRelocateIsFinishedByTheNextOne) {
  ScopedHome home;
  const std::string folder = home.file("a/pkg/desc");
  std::filesystem::create_directories(folder);
  std::string description;
  for (int i = 0; i < 12000; ++i) {
    char name[64];
    // 32 hexadecimal digits padded with zeros, so the names are distinct and of equal length: i =
    // 255 gives thirty zeros, then ff.jpg. The 36 characters and the final NUL fit in the buffer.
    std::snprintf(name, sizeof name, "%032x.jpg", i);
    write_file(folder + "/" + name, "p");
    // The description names just the first 20 pictures, which is the paths=20 expected below,
    // while the folder has 12000 files to move. The quotes are doubled because the text goes
    // inside a quoted CSV field.
    if (i < 20) description += "<img src=\"\"" + folder + "/" + name + "\"\">";
  }
  std::string row;
  // One record of 60 tab-separated fields. The description is field 20, counted from 0, and the
  // others hold a plain 0.
  for (int f = 0; f < 60; ++f) {
    if (f > 0) row += '\t';
    if (f == 20) {
      row += '"';
      row += description;
      row += '"';
    } else {
      row += '0';
    }
  }
  // The header is turned from GBK into UTF-8 first so that it can be joined with the UTF-8 row;
  // then both become UTF-16LE together behind the mark FF FE.
  write_file(home.file("a/pkg.csv"),
             "\xFF\xFE" + utf8_to_ucs2le(gbk_to_utf8(package_csv_header_gbk()) + row + "\n"));
  test::ProgramOptions options;
  options.env["ZUZI_HOME"] = home.path();
  options.env["ZUZI_CONFIG"] = "";
  const std::vector<std::string> args = {"relocate", home.file("a/pkg.csv"), home.file("b/q.csv")};
  // Killed once it has put 500 files in place, half-way through.
  test::ProgramOptions killing = options;
  bool killed = false;
  // Runs while the child is still working and kills it at the first sight of the progress line.
  // The flag keeps a later call from sending a second signal, and is set only if kill succeeded.
  killing.onStderr = [&killed](int pid, const std::string& err) {
    if (!killed && err.find("已处理 500 个文件") != std::string::npos) {
      killed = ::kill(pid, SIGKILL) == 0;
    }
  };
  const test::ProgramResult first = test::run_program(test::bin_path("zuzi-cli"), args, killing);
  // If the progress line never came, the first run was not interrupted and the checks below would
  // prove nothing about recovery.
  ASSERT_TRUE(killed) << first.err;
  EXPECT_NE(first.exitCode, 0);
  // Uses the options without the callback, so this run is left to reach its end.
  const test::ProgramResult again = test::run_program(test::bin_path("zuzi-cli"), args, options);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("paths=20"), std::string::npos) << again.out;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    // Pictures inside desc are left out here and counted below. The folder desc itself has another
    // parent and stays in the list, as would a temporary file or folder lying beside the package.
    if (entry.path().parent_path().filename() != "desc") {
      left.push_back(entry.path().lexically_relative(home.path()).string());
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "b/q", "b/q.csv", "b/q/desc"}));
  // The full count shows that the files moved before the kill and those moved after it ended up
  // together.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.file("b/q/desc")),
                          std::filesystem::directory_iterator()),
            12000);
}

}  // namespace
}  // namespace zuzi
