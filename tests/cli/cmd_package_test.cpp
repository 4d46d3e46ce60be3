// zuzi-cli check and relocate (ZUZI_NEEDS_CLI) on files that are no package and on
// bad usage; the round on a real package is in cmd_pack_test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

TEST(CmdPackageTest, NoPackageAndBadUsage) {
  ScopedHome home;
  std::mt19937 random(5);
  std::string noise(5000, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  write_file(home.file("noise.csv"), noise);
  write_file(home.file("utf8.csv"), "\xEF\xBB\xBFversion 1.00\ntitle\tcid\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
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
  EXPECT_EQ(read_file(home.file("noise.csv")), noise);
}

// Import folders are folders Windows can make; every refusal names importFolder, on
// the command line and in the settings file alike.
TEST(CmdPackageTest, ImportFoldersFollowWindowsRules) {
  ScopedHome home;
  write_file(home.file("p.csv"), "\xFF\xFE");
  struct Case {
    std::string folder;
    std::string why;  // in the message
  } cases[] = {
      {"D:\\a\"b", "\"\"\""},
      {"D:\\Tom's", ""},  // an apostrophe is a folder name's character: accepted
      {"D:\\a<b>", "\"<\""},
      {"D:\\a*?|", "\"*\""},
      {"D:\\a:b", "\":\""},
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
    options.env["ZUZI_CONFIG"] = "";
    const test::ProgramResult r =
        test::run_program(test::bin_path("zuzi-cli"),
                          {"check", home.file("p.csv"), "--import-folder", c.folder}, options);
    if (c.why.empty()) {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("importFolder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;

    // The same value in the settings file is refused when they are read.
    std::string escaped;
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
    EXPECT_NE(read.err.find("\"importFolder\""), std::string::npos) << read.err;
  }
}

}  // namespace
}  // namespace zuzi
