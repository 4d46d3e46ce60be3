/*
 * Checks that writing one member of a JSON settings file changes that member alone, picks the
 * right file to write, and leaves existing files as they were when it fails. The fixture points
 * the user-folder variables into a scratch folder before each test body, so a path worked out from
 * the environment lands there. The tests lay out files with put, call the write functions, then
 * compare whole file texts, since a comparison of parsed values would miss a change in spacing or
 * number format.
 */
#include "core/settings_write.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// SetUp and TearDown both walk this list. A variable that SetUp sets but that is missing here
// would carry its test value into later tests of the same process.
const char* const kUserFolderVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};

// Each test has its own folder with HOME, XDG_CONFIG_HOME (home/.config) and
// XDG_CONFIG_DIRS (etc/xdg) inside it.
class SettingsWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kUserFolderVariables) {
      // An unset variable gets no entry, while one set to an empty string does, so TearDown can
      // restore the two states differently.
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
    setenv("HOME", home_.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.file("home/.config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", home_.file("etc/xdg").c_str(), 1);
  }
  void TearDown() override {
    // Everything is unset first, so a variable that did not exist before the test does not exist
    // after it.
    for (const char* name : kUserFolderVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  std::string put(const std::string& name, const std::string& text) {
    const std::string path = home_.file(name);
    fs::create_directories(fs::path(path).parent_path());
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(write_file(path, text));
    return path;
  }

  // Files of a folder, to see that no temporary file is left behind.
  std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    return names;
  }

  ScopedHome home_;
  std::map<std::string, std::string> saved_;
};

TEST_F(SettingsWriteTest, TheMemberChangesAndEverythingElseKeepsItsBytes) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"replaced in place",
       "{\n  \"account1\": \"a\\u5e97\",\n  \"listingRules\": {\"quantity\": [1, {\"x\": "
       "\"}\"}]},\n"
       "  \"pictureConnections\": 3.50\n}\n",
       "{\n  \"account1\": \"a\\u5e97\",\n  \"listingRules\": {\"quantity\":7},\n"
       "  \"pictureConnections\": 3.50\n}\n"},
      {"a scalar value replaced", "{\"listingRules\":null,\"b\":1}",
       "{\"listingRules\":{\"quantity\":7},\"b\":1}"},
      {"added after the last member", "{\n  \"caFile\": \"/x.pem\",\n  \"n\": [1,2]\n}\n",
       "{\n  \"caFile\": \"/x.pem\",\n  \"n\": [1,2],\n  \"listingRules\": {\"quantity\":7}\n}\n"},
      {"added to an empty object", "{}", "{\n  \"listingRules\": {\"quantity\":7}\n}"},
      {"a key in escapes is the same key", "{\"listing\\u0052ules\": 1}",
       "{\"listing\\u0052ules\": {\"quantity\":7}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put("conf/zuzi.json", c.before);
    std::string written;
    std::string error;
    ASSERT_TRUE(settings_write_member(path, "listingRules", R"({"quantity":7})", &written, &error))
        << error;
    EXPECT_EQ(written, path);
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_EQ(files_in(home_.file("conf")), std::vector<std::string>{"zuzi.json"});
  }
}

TEST_F(SettingsWriteTest, ASystemFileOrNoneGoesToTheUsersOwnFile) {
  const std::string own = home_.file("home/.config/zuzi/zuzi.json");
  const std::string system = put("etc/xdg/zuzi/zuzi.json", "{\"account1\": \"sys\"}\n");
  // The system file lies under XDG_CONFIG_DIRS, so the write is redirected. The /elsewhere path
  // comes back as given although the test never creates it.
  EXPECT_EQ(settings_write_path(system), own);
  EXPECT_EQ(settings_write_path(""), own);
  EXPECT_EQ(settings_write_path("/elsewhere/my.json"), "/elsewhere/my.json");

  std::string written;
  std::string error;
  ASSERT_TRUE(settings_write_member(system, "listingRules", "{}", &written, &error)) << error;
  EXPECT_EQ(written, own);
  EXPECT_EQ(read_file(system), "{\"account1\": \"sys\"}\n");
  Settings s;
  ASSERT_TRUE(settings_load(own, &s, &error)) << error;
  // The member read from the system file has been carried into the user's new file along with the
  // change.
  EXPECT_EQ(s.account1, "sys");
  EXPECT_EQ(s.listingRules, "{}");

  // With no file to start from, the result is built as a new object.
  fs::remove(own);
  ASSERT_TRUE(settings_write_member("", "listingRules", R"({"quantity":1})", &written, &error));
  EXPECT_EQ(read_file(own), "{\n  \"listingRules\": {\"quantity\":1}\n}\n");
}

TEST_F(SettingsWriteTest, AFailureChangesNothing) {
  const std::string original = "{\"account1\": \"mine\"}";
  struct Case {
    const char* name;
    std::string readPath;
    std::string valueJson;
    const char* inMessage;
  };
  // A file where the folder of the user's own file should be.
  put("blocked/.config", "not a folder");
  const std::string path = put("conf/zuzi.json", original);
  // The put call in this list makes the broken file before the loop starts, while the gone folder
  // is never made. Each message fragment shows that the call failed for its own reason.
  const std::vector<Case> cases = {
      {"the read file is no longer JSON", put("broken/zuzi.json", "{\"a\": "), "{}", "JSON 对象"},
      {"the read file is gone", home_.file("gone/zuzi.json"), "{}", "无法读取"},
      {"the value is not JSON", path, "{", "不是有效的 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(settings_write_member(c.readPath, "listingRules", c.valueJson, nullptr, &error));
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
  }
  EXPECT_EQ(read_file(path), original);

  // The target is a folder: the rename fails, and the temporary file goes.
  fs::create_directories(home_.file("dir/zuzi.json"));
  std::string error;
  EXPECT_FALSE(
      settings_write_member(home_.file("dir/zuzi.json"), "listingRules", "{}", nullptr, &error));
  EXPECT_EQ(files_in(home_.file("dir")), std::vector<std::string>{"zuzi.json"});

  // The user's folder cannot be made.
  setenv("XDG_CONFIG_HOME", home_.file("blocked/.config").c_str(), 1);
  // Cleared so that the text found below can only come from the next call.
  error.clear();
  EXPECT_FALSE(settings_write_member("", "listingRules", "{}", nullptr, &error));
  EXPECT_NE(error.find("无法"), std::string::npos) << error;
  EXPECT_EQ(read_file(home_.file("blocked/.config")), "not a folder");
}

}  // namespace
}  // namespace zuzi
