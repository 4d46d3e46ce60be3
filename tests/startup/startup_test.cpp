/*
 * Checks the start-up step that loads a settings file and gets the process ready to fetch. A bad
 * file must come back as a status with a message that points at the cause, and a good one must
 * leave the settings installed and http_get working. The fixture clears ZUZI_CONFIG because that
 * variable supplies the path when none is given.
 */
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
#include "support/scoped_home.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "util/http_get.h"

namespace zuzi {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("ZUZI_CONFIG"); }
  ScopedHome scoped_;  // ZUZI_HOME for the test
  // Initialised from scoped_, so it has to stay below it.
  const std::string home_ = scoped_.path();
};

TEST_F(StartupTest, SettingsAndCaFileRefusalsAsData) {
  const std::string notJson = home_ + "/bad.json";
  const std::string wrongType = home_ + "/type.json";
  const std::string missingCa = home_ + "/ca.json";
  ASSERT_TRUE(test::write_text_file(notJson, "{ not json"));
  ASSERT_TRUE(test::write_text_file(wrongType, "{\"account1\": 5}"));
  // caFile names a folder, which exists but cannot serve as a certificate file.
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
  // The defaults wipe out account1, so the check below passes only if the file named by
  // ZUZI_CONFIG was really read.
  settings_install(default_settings());
  ASSERT_EQ(core_startup("", &error), kStartupOk) << error;
  EXPECT_EQ(settings().account1, "someone");
  unsetenv("ZUZI_CONFIG");
  // Puts the shared settings back for tests that run later in the process.
  settings_install(default_settings());
}

}  // namespace
}  // namespace zuzi
