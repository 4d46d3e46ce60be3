#include "startup/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/process.h"
#include "core/settings.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "util/http_get.h"

namespace zuzi {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zuzi-startup-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    setenv("ZUZI_HOME", home_.c_str(), 1);
    unsetenv("ZUZI_CONFIG");
  }
  void TearDown() override {
    unsetenv("ZUZI_HOME");
    std::string cmd = "rm -rf '" + home_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string home_;
};

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(StartupTest, FoldersFollowTheExecutableAndZuziHome) {
  const std::string program = program_folder();
  EXPECT_EQ(access((program + "/app_startup_test").c_str(), X_OK), 0) << program;
  EXPECT_NE(program.back(), '/');

  const std::string nested = home_ + "/a/b";
  setenv("ZUZI_HOME", nested.c_str(), 1);
  EXPECT_EQ(state_folder(), nested);
  EXPECT_TRUE(is_dir(nested)) << "the state folder is created";

  unsetenv("ZUZI_HOME");
  EXPECT_EQ(state_folder(), program) << "a writable program folder holds the state";
}

TEST_F(StartupTest, SettingsAndCaFileRefusalsAsData) {
  const std::string notJson = home_ + "/bad.json";
  const std::string wrongType = home_ + "/type.json";
  const std::string missingCa = home_ + "/ca.json";
  ASSERT_TRUE(test::write_text_file(notJson, "{ not json"));
  ASSERT_TRUE(test::write_text_file(wrongType, "{\"account1\": 5}"));
  ASSERT_TRUE(test::write_text_file(missingCa, "{\"caFile\": \"" + home_ + "\"}"));
  const std::string posixFolder = home_ + "/folder.json";
  ASSERT_TRUE(test::write_text_file(posixFolder, "{\"importFolder\": \"/srv/packages\"}"));
  struct {
    std::string path;
    std::string mentioned;
  } cases[] = {{notJson, notJson},
               {wrongType, "account1"},
               {missingCa, home_},
               {posixFolder, "\"importFolder\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(core_startup(c.path, &error), kStartupBadSettings);
    EXPECT_NE(error.find(c.mentioned), std::string::npos) << error;
  }
}

TEST_F(StartupTest, ReadyToFetchAfterStartup) {
  test::ScriptedServer server;
  server.set_default_reply(test::Reply::whole(test::http_response("up")));
  const std::string config = home_ + "/zuzi.json";
  ASSERT_TRUE(test::write_text_file(config, "{\"account1\": \"someone\"}"));
  std::string error;
  ASSERT_EQ(core_startup(config, &error), kStartupOk) << error;
  EXPECT_EQ(settings().account1, "someone");
  HttpResultPtr r(http_get(server.url("/x").c_str(), nullptr, 1, 0));
  ASSERT_EQ(r->ok, 1) << r->error;
  EXPECT_STREQ(r->body, "up");

  // ZUZI_CONFIG names the file when no explicit path is given.
  setenv("ZUZI_CONFIG", config.c_str(), 1);
  settings_install(default_settings());
  ASSERT_EQ(core_startup("", &error), kStartupOk) << error;
  EXPECT_EQ(settings().account1, "someone");
  unsetenv("ZUZI_CONFIG");
  settings_install(default_settings());
}

TEST_F(StartupTest, EndProgramFlushesAndExitsWithTheCode) {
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
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), code & 0xff);
    EXPECT_EQ(out, "pending text");
  }
}

}  // namespace
}  // namespace zuzi
