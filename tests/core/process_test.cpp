/*
 * Checks where the program finds its own folder and its state folder, and how it ends. The folder
 * test changes ZUZI_HOME and calls the functions in this process; the ending is tested in forked
 * children, since end_program does not return.
 */
#include "core/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/scoped_home.h"

namespace zuzi {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("ZUZI_CONFIG"); }
  ScopedHome scoped_;  // ZUZI_HOME for the test
  // Reads scoped_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string home_ = scoped_.path();
};

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(ProcessTest, FoldersFollowTheExecutableAndZuziHome) {
  const std::string program = program_folder();
  // The folder is recognised by this test's own executable, which must therefore be named
  // core_process_test.
  EXPECT_EQ(access((program + "/core_process_test").c_str(), X_OK), 0) << program;
  EXPECT_NE(program.back(), '/');

  const std::string nested = home_ + "/a/b";
  setenv("ZUZI_HOME", nested.c_str(), 1);
  EXPECT_EQ(state_folder(), nested);
  EXPECT_TRUE(is_dir(nested)) << "the state folder is created";

  unsetenv("ZUZI_HOME");
  EXPECT_EQ(state_folder(), program) << "a writable program folder holds the state";
}

TEST_F(ProcessTest, EndProgramFlushesAndExitsWithTheCode) {
  for (int code : {0, 1, -1}) {
    SCOPED_TRACE(code);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(fds[1], STDOUT_FILENO);
      std::fputs("pending text", stdout);  // held in the stdio buffer until flushed
      end_program(code);
    }
    // The parent's copy of the write end must be closed, or read would never see the end of the
    // stream after the child exits.
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status keeps the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(WEXITSTATUS(status), code & 0xff);
    EXPECT_EQ(out, "pending text");
  }
}

}  // namespace
}  // namespace zuzi
