// zuzi-cli's own options: help and version (ZUZI_NEEDS_CLI).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

TEST(CliMain, HelpAndVersionAsData) {
  ScopedHome home;
  // The table also fixes what help does not need: fetch-image answers -h although the test never
  // creates x.json. An unknown command is still an error when --help follows it.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the first line of standard output; "" for none
    // Help and version must leave standard error empty; the usage errors must write something
    // there.
    bool errEmpty;
  } cases[] = {
      {{"--version"}, 0, "zuzi-cli 3.5", true},
      {{"--help"}, 0, "usage: zuzi-cli COMMAND [options]", true},
      {{"-h"}, 0, "usage: zuzi-cli COMMAND [options]", true},
      {{"help"}, 0, "usage: zuzi-cli COMMAND [options]", true},
      {{"load", "--help"},
       0,
       "usage: zuzi-cli load [--config FILE] [--on-error skip|stop] FILE",
       true},
      {{"fetch-image", "--config", "x.json", "-h"},
       0,
       "usage: zuzi-cli fetch-image [--config FILE] URL PATH",
       true},
      {{"pack", "--help"},
       0,
       "usage: zuzi-cli pack [--config FILE] (--items FILE | --category URL) --out PATH "
       "[--no-properties]",
       true},
      {{"crawl", "--help"}, 0, "usage: zuzi-cli crawl [--config FILE] URL", true},
      {{"fetch", "--help"},
       0,
       "usage: zuzi-cli fetch [--config FILE] [--no-keep-alive] "
       "[--no-redirect] [--cookie TEXT] [--body FILE] URL",
       true},
      {{}, 2, "", false},
      {{"nothing", "--help"}, 2, "", false},
      {{"load"}, 2, "", false},
  };
  for (const Case& c : cases) {
    // The label joins the first and last argument. The row without arguments needs its own text,
    // since reading the first or last element of an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + c.args.back());
    test::ProgramOptions options;
    options.env["ZUZI_HOME"] = home.path();
    test::ProgramResult r = test::run_program(test::bin_path("zuzi-cli"), c.args, options);
    // An exit status means nothing if the program never started, so the case stops here.
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    // Without a newline find gives npos and substr returns the whole text, so empty output
    // compares equal to "".
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.out);
    EXPECT_EQ(r.err.empty(), c.errEmpty) << r.err;
  }
}

// A continuation line of a command's entry stays aligned under its first option.
TEST(CliMain, CommandHelpKeepsItsContinuationLines) {
  ScopedHome home;
  test::ProgramOptions options;
  options.env["ZUZI_HOME"] = home.path();
  test::ProgramResult r =
      test::run_program(test::bin_path("zuzi-cli"), {"pack", "--help"}, options);
  // Compared whole, line breaks included. The later lines are indented by 21 columns, the width of
  // "usage: zuzi-cli pack ".
  EXPECT_EQ(r.out,
            "usage: zuzi-cli pack [--config FILE] (--items FILE | --category URL) --out PATH "
            "[--no-properties]\n"
            "                     [--no-sku-images] [--no-mobile-desc] [--keep-links] "
            "[--on-error skip|stop]\n"
            "                     [--rules FILE] [--import-folder FOLDER]\n");
}

}  // namespace
}  // namespace zuzi
