/*
 * Checks which settings file is chosen, how it is read over the defaults, and how settings are
 * used once installed. The usual path is settings_file_path for the name, settings_load for the
 * values, errors and warnings, and settings_install to make them current for the process;
 * expand_template and item_page_address then work from such values. Choosing and reading are
 * separate steps, so a path may be chosen that loading then refuses. The lookup depends on
 * environment variables, which the fixture clears before each test and puts back afterwards.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// The variables besides the program's own that steer the lookup. SetUp saves and clears them;
// TearDown restores them.
const char* const kUserFolderVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};

// Each test works in a fresh folder that also serves as its ZUZI_HOME and holds its
// HOME, with ZUZI_CONFIG and the XDG variables unset unless the test sets them.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zuzi-settings-XXXXXX").string();
    // mkdtemp replaces the X characters in place and returns the same buffer, so it needs a
    // writable string and the result is copied into folder_.
    folder_ = mkdtemp(pattern.data());
    setenv("ZUZI_HOME", folder_.c_str(), 1);
    unsetenv("ZUZI_CONFIG");
    for (const char* name : kUserFolderVariables) {
      const char* value = std::getenv(name);
      // Only variables that were set are remembered. The others stay out of the map, and TearDown
      // leaves them unset.
      if (value != nullptr) saved_[name] = value;
      unsetenv(name);
    }
    // HOME points to a folder that does not exist yet; a test that wants ~/.config creates it by
    // writing a file there.
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    // The machine's own /etc/xdg must not count.
    setenv("XDG_CONFIG_DIRS", (folder_ + "/etc/xdg").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZUZI_CONFIG");
    unsetenv("ZUZI_HOME");
    // Clears what a test may have set before the saved values return, so a variable that was unset
    // at the start is unset again.
    for (const char* name : kUserFolderVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    // Installed settings belong to the process and would otherwise reach the next test.
    settings_install(default_settings());
    std::error_code ignored;
    // With an error code remove_all reports a failure there instead of throwing, so cleaning up
    // cannot fail a test.
    fs::remove_all(folder_, ignored);
  }
  std::map<std::string, std::string> saved_;
  // Creates the missing parent folders, replaces an earlier file of that name and returns the full
  // path. The stream is a temporary that closes at the end of its statement, so the content is
  // written out before the caller loads it.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = folder_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string folder_;
};

TEST_F(SettingsTest, DefaultsPointAtTheLocalService) {
  Settings s = default_settings();
  EXPECT_EQ(s.itemServiceUrl,
            "http://127.0.0.1:18765/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}");
  EXPECT_EQ(s.configServiceUrl,
            "http://127.0.0.1:18765/config?v={version}&u={account1}&k={account2}");
  EXPECT_EQ(s.crawlerConfigUrl,
            "http://127.0.0.1:18765/crawler?v={version}&u={account1}&k={account2}");
  EXPECT_EQ(s.account1, "zuzi-demo");
  EXPECT_EQ(s.account2, "zuzi-demo-key");
  EXPECT_EQ(s.taobaoItemHost, "item.taobao.com");
  EXPECT_EQ(s.tmallItemHost, "detail.tmall.com");
  EXPECT_EQ(s.taobaoLabel, "taobao");
  EXPECT_EQ(s.tmallLabel, "tmall");
  EXPECT_EQ(s.thirdLabel, "");
  EXPECT_EQ(s.thirdHost, "");
  EXPECT_EQ(s.skippedImageHosts,
            (std::vector<std::string>{".skip-a.example.test/", ".skip-b.example.test/",
                                      ".skip-c.example.test/"}));
  EXPECT_EQ(s.placeholderImageUrl, "http://127.0.0.1:18765/site/img/placeholder.jpg");
  EXPECT_EQ(s.makerDomainSuffix, "");
  EXPECT_EQ(s.fallbackIPv4, "");
  EXPECT_EQ(s.unpackHelpUrl, "http://127.0.0.1:18765/site/maker/unpack.html");
  EXPECT_EQ(s.siteUrl, "http://127.0.0.1:18765/site/maker/index.html");
  EXPECT_EQ(s.usageHelpUrl, "http://127.0.0.1:18765/site/maker/help.html");
  EXPECT_EQ(s.updatePageUrl, "http://127.0.0.1:18765/site/maker/update.html");
  EXPECT_EQ(s.redirectEndpoint, "");
  EXPECT_EQ(s.securityCheckSite, "http://127.0.0.1:18765/site/sec/");
  EXPECT_EQ(s.caFile, "");
  EXPECT_EQ(s.packagePathStyle, "native");
  EXPECT_EQ(s.pictureConnections, 6);
  // The installed settings equal the defaults even though this test installed nothing.
  EXPECT_EQ(settings().itemServiceUrl, s.itemServiceUrl);
}

TEST_F(SettingsTest, WhichFile) {
  std::string programFolder = folder_ + "/bin";
  fs::create_directory(programFolder);
  // No file in any place gives an empty path, which settings_load takes to mean the defaults.
  EXPECT_EQ(settings_file_path("", programFolder), "");
  std::string beside = write("bin/zuzi.json", "{}");
  EXPECT_EQ(settings_file_path("", programFolder), beside);
  // A trailing slash on the program folder must not show up as a double slash in the result.
  EXPECT_EQ(settings_file_path("", programFolder + "/"), beside);
  // Neither this path nor the explicit one below exists. Both are returned all the same, so a
  // mistyped name ends in an error on loading instead of a silent fall back to another file.
  setenv("ZUZI_CONFIG", "/from/environment.json", 1);
  EXPECT_EQ(settings_file_path("", programFolder), "/from/environment.json");
  EXPECT_EQ(settings_file_path("/explicit.json", programFolder), "/explicit.json");
  // Set but empty counts as not set, and the lookup goes on to the file beside the program.
  setenv("ZUZI_CONFIG", "", 1);
  EXPECT_EQ(settings_file_path("", programFolder), beside);
  // A folder named zuzi.json is there too: loading it says why it cannot be read.
  fs::remove(beside);
  fs::create_directory(beside);
  EXPECT_EQ(settings_file_path("", programFolder), beside);
}

// A file that is there but cannot be read is refused, naming the file and the reason,
// wherever it lies; the places after it are not tried.
TEST_F(SettingsTest, FilesThatCannotBeReadAreRefusedWithTheReason) {
  // The configuration folder of the user comes before those in XDG_CONFIG_DIRS, so the bad entry
  // here must win over the readable file that follows.
  const std::string configHome = folder_ + "/conf";
  const std::string inHome = configHome + "/zuzi/zuzi.json";
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder_ + "/etc").c_str(), 1);
  write("etc/zuzi/zuzi.json", "{}");  // a readable file in a later place
  struct Case {
    const char* name;
    // Puts the unreadable entry at the given path, whose parent folder already exists. The GBK row
    // expects column 15 because 14 characters, up to and including the opening quote, stand before
    // the first bad byte.
    std::function<void(const std::string&)> make;
    std::string reason;
  } cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directories(p); }, "这是一个文件夹"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "这不是普通文件"},
      {"a link to nowhere",
       [](const std::string& p) { fs::create_symlink("/nonexistent/zuzi.json", p); },
       std::strerror(ENOENT)},
      {"not UTF-8 (GBK)",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << "{\"account1\": \"\xb5\xea\"}";
       },
       "不是 UTF-8 文本（第 1 行第 15 列）"},
      {"a cut UTF-8 character",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << "{\"account1\": \"\xe5\xba\"}";
       },
       "不是 UTF-8 文本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the entry of the row before, which may be a folder, a FIFO or a link, so that the
    // next one can be made under the same name.
    fs::remove_all(configHome);
    fs::create_directories(configHome + "/zuzi");
    c.make(inHome);
    const std::string chosen = settings_file_path("", folder_ + "/bin");
    // Even a link that leads nowhere is chosen. An existence test that follows links would pass
    // over it and take the later file.
    EXPECT_EQ(chosen, inHome);
    Settings s;
    std::string error;
    EXPECT_FALSE(settings_load(chosen, &s, &error));
    EXPECT_NE(error.find(inHome), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// An unknown key that resembles no known one is reported as a warning and the file still loads. A
// key given twice is an error, since either value could be the one that was meant.
TEST_F(SettingsTest, UnknownKeysAreNamedAndTwiceGivenKeysRefused) {
  struct Case {
    std::string content;
    std::vector<std::string> warnings;  // after "PATH: "
  } cases[] = {
      {R"({"colour": "red", "tint": 1})", {"colour: unknown key", "tint: unknown key"}},
      {R"({"account1": "x", "caFile": ""})", {}},
      // Keys of the table that one of the older lists once left out.
      {R"({"importFolder": "wine", "listingRules": {}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = write("keys.json", c.content);
    Settings s;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(settings_load(path, &s, &error, &warnings)) << error;
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) expected.push_back(path + ": " + w);
    // Compares the whole list, so a known key that drew a warning would fail here, and so would a
    // change in order.
    EXPECT_EQ(warnings, expected);
  }
  const std::string twice = write("twice.json", R"({"account1": "a", "account1": "b"})");
  Settings s;
  std::string error;
  EXPECT_FALSE(settings_load(twice, &s, &error));
  EXPECT_NE(error.find(twice), std::string::npos) << error;
  EXPECT_NE(error.find("\"account1\" 出现了不止一次"), std::string::npos) << error;
}

// Each place in turn, from the last to the first: every new file wins over the
// ones before it.
TEST_F(SettingsTest, FirstFoundWinsInTheUsualPlaces) {
  const std::string programFolder = folder_ + "/bin";
  fs::create_directory(programFolder);
  // A relative entry stands between the two folders. The XDG rules have such entries ignored, and
  // the lookup must get past it to etc2.
  setenv("XDG_CONFIG_DIRS", (folder_ + "/etc1:relative:" + folder_ + "/etc2").c_str(), 1);
  // The rows build on each other: files from earlier rows stay, so their order is part of the
  // test. Setting XDG_CONFIG_HOME replaces ~/.config instead of adding to it, which is why the row
  // without a file there falls through to etc1 although home/.config has one.
  const struct {
    const char* place;
    std::string file;        // created before the lookup; "" for none
    std::string configHome;  // XDG_CONFIG_HOME; "" leaves it unset
    std::string explicitPath;
    std::string expected;
  } cases[] = {
      {"nothing anywhere", "", "", "", ""},
      {"the last folder of XDG_CONFIG_DIRS", "etc2/zuzi/zuzi.json", "", "",
       folder_ + "/etc2/zuzi/zuzi.json"},
      {"the first folder of XDG_CONFIG_DIRS", "etc1/zuzi/zuzi.json", "", "",
       folder_ + "/etc1/zuzi/zuzi.json"},
      {"~/.config/zuzi", "home/.config/zuzi/zuzi.json", "", "",
       folder_ + "/home/.config/zuzi/zuzi.json"},
      {"XDG_CONFIG_HOME without a file there", "", folder_ + "/conf", "",
       folder_ + "/etc1/zuzi/zuzi.json"},
      {"XDG_CONFIG_HOME", "conf/zuzi/zuzi.json", folder_ + "/conf", "",
       folder_ + "/conf/zuzi/zuzi.json"},
      {"beside the program", "bin/zuzi.json", folder_ + "/conf", "", programFolder + "/zuzi.json"},
      {"an explicit file", "", folder_ + "/conf", "/explicit.json", "/explicit.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    if (!c.file.empty()) write(c.file, "{}");
    if (c.configHome.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", c.configHome.c_str(), 1);
    }
    EXPECT_EQ(settings_file_path(c.explicitPath, programFolder), c.expected);
  }
}

TEST_F(SettingsTest, InstallingRemembersTheSource) {
  settings_install(default_settings(), "/some/zuzi.json");
  EXPECT_EQ(settings_source(), "/some/zuzi.json");
  // Installing without a source clears the earlier one, so a message cannot name a file that is no
  // longer in use.
  settings_install(default_settings());
  EXPECT_EQ(settings_source(), "");
}

TEST_F(SettingsTest, FileValuesOverTheDefaults) {
  std::string path = write("zuzi.json", R"({
    "account1": "shop&co \u5e97",
    "taobaoItemHost": "item.example.test",
    "skippedImageHosts": [".only.example.test/"],
    "packagePathStyle": "wine",
    "pictureConnections": 16,
    "listingRules": {"price": {"multiply": 1.15}, "quantity": 5},
    "somethingNewer": 42
  })");
  Settings s;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(settings_load(path, &s, &error, &warnings)) << error;
  EXPECT_EQ(warnings, std::vector<std::string>{path + ": somethingNewer: unknown key"});
  EXPECT_EQ(s.account1, "shop&co \xE5\xBA\x97");
  EXPECT_EQ(s.account2, "zuzi-demo-key");
  EXPECT_EQ(s.taobaoItemHost, "item.example.test");
  EXPECT_EQ(s.skippedImageHosts, std::vector<std::string>{".only.example.test/"});
  EXPECT_EQ(s.packagePathStyle, "wine");
  EXPECT_EQ(s.importFolder, "wine");  // the older key's "wine"
  EXPECT_EQ(s.pictureConnections, 16);
  EXPECT_EQ(s.tmallItemHost, "detail.tmall.com");
  // The rules are kept as JSON text without the spaces of the file, not as separate fields.
  EXPECT_EQ(s.listingRules, R"({"price":{"multiply":1.15},"quantity":5})");

  // An empty path puts the defaults into the same object, wiping the values read before, the rules
  // among them.
  ASSERT_TRUE(settings_load("", &s, &error));
  EXPECT_EQ(s.account1, "zuzi-demo");
  EXPECT_EQ(s.listingRules, "");
}

TEST_F(SettingsTest, BadFilesAreErrorsNamingTheFileAndTheKey) {
  struct Case {
    std::string content;
    std::vector<std::string> inMessage;
  } cases[] = {
      {"{\n  \"account1\": \"a\",\n  \"account2\": \n}", {"JSON", "第 4 行"}},
      {"", {"JSON"}},
      {"{} trailing", {"JSON"}},
      {"[1, 2]", {"JSON 对象"}},
      {R"({"account2": 5})", {"\"account2\"", "字符串"}},
      {R"({"caFile": null})", {"\"caFile\"", "字符串"}},
      {R"({"skippedImageHosts": ".a/"})", {"\"skippedImageHosts\"", "数组"}},
      {R"({"skippedImageHosts": [".a/", 3]})", {"\"skippedImageHosts\"[1]"}},
      {R"({"packagePathStyle": "dos"})", {"\"packagePathStyle\"", "native", "wine"}},
      {R"({"importFolder": "wine", "packagePathStyle": "wine"})",
       {"\"importFolder\"", "\"packagePathStyle\""}},
      {R"({"importFolder": 3})", {"\"importFolder\"", "字符串"}},
      {R"({"importFolder": "/srv/packages"})", {"\"importFolder\"", "D:\\淘宝数据包"}},
      {R"({"importFolder": "D:\\数据😀"})", {"\"importFolder\"", "GBK"}},
      {R"({"importFolder": "D:\\a|b"})", {"\"importFolder\"", "“|”"}},
      {R"({"pictureConnections": 0})", {"\"pictureConnections\"", "1 到 16"}},
      {R"({"pictureConnections": 17})", {"\"pictureConnections\"", "1 到 16"}},
      {R"({"pictureConnections": 2.5})", {"\"pictureConnections\"", "整数"}},
      {R"({"pictureConnections": "6"})", {"\"pictureConnections\""}},
      {R"({"listingRules": [1]})", {"\"listingRules\"", "对象"}},
  };
  for (const Case& c : cases) {
    std::string path = write("bad.json", c.content);
    Settings s = default_settings();
    // A marker to show that a refused file leaves the caller's settings alone, so values read
    // before the error do not leak out.
    s.account1 = "untouched";
    std::string error;
    EXPECT_FALSE(settings_load(path, &s, &error)) << c.content;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    for (const std::string& part : c.inMessage) {
      EXPECT_NE(error.find(part), std::string::npos) << error << " lacks " << part;
    }
    EXPECT_EQ(s.account1, "untouched");
  }
  // A named file that is missing is an error, unlike an empty path, and so is a folder.
  for (std::string unreadable : {folder_ + "/missing.json", folder_}) {
    Settings s;
    std::string error;
    EXPECT_FALSE(settings_load(unreadable, &s, &error));
    EXPECT_NE(error.find(unreadable), std::string::npos) << error;
  }
}

// Values are encoded for a query: a space becomes +, & becomes %26 and = becomes %3D. A known name
// with an empty value leaves nothing, while an unknown name or an unclosed brace stays as written.
// In {{id}} the inner pair is replaced and the outer braces remain.
TEST_F(SettingsTest, TemplatesPutValuesInPercentEncoded) {
  std::map<std::string, std::string> values{{"version", "3.5"},
                                            {"account1", "shop&co \xE5\xBA\x97"},
                                            {"account2", "k=1"},
                                            {"id", "520013"},
                                            {"rows", ""}};
  struct Case {
    std::string tmpl;
    std::string want;
  } cases[] = {
      {default_settings().configServiceUrl,
       "http://127.0.0.1:18765/config?v=3.5&u=shop%26co+%E5%BA%97&k=k%3D1"},
      {"/item?id={id}&n={rows}&x={unknown}", "/item?id=520013&n=&x={unknown}"},
      {"{id}{id}", "520013520013"},
      {"{{id}}", "{520013}"},
      {"open {id", "open {id"},
      {"no placeholders", "no placeholders"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_template(c.tmpl, values), c.want) << c.tmpl;
}

// The host is taken from the installed settings at the time of the call, so installing others
// changes the next address. It may carry a port.
TEST_F(SettingsTest, ItemPageAddressUsesTheInstalledTaobaoHost) {
  EXPECT_EQ(item_page_address("520013"), "http://item.taobao.com/item.htm?id=520013");
  Settings s = default_settings();
  s.taobaoItemHost = "item.example.test:8080";
  settings_install(s);
  EXPECT_EQ(item_page_address("7"), "http://item.example.test:8080/item.htm?id=7");
}

// Files that are refused, each with its whole message (PATH: the file).
TEST_F(SettingsTest, RefusedFilesAsData) {
  // A key that nearly matches a known one is refused with a suggestion, unlike the unrelated keys
  // that merely warn, because a misspelt setting would otherwise quietly keep its default.
  // pictureConection lacks an n and the final s, which makes two edits. The NUL columns count from
  // 1 to the backslash that starts the escape: 14 characters of key and quote, then ab, give
  // column 17.
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  // The value alone is as long as the limit, and the 16 characters around it take the file over.
  const std::string overLimit =
      "{\"account1\": \"" + std::string(static_cast<size_t>(kSettingsFileLimit), 'a') + "\"}";
  const Case cases[] = {
      {"a key misspelt by its letter case", R"({"itemServiceURL": "http://x/"})",
       "配置文件 PATH 中的 \"itemServiceURL\" 不是已知的设置，应为 \"itemServiceUrl\""},
      {"two edits from a long key", R"({"pictureConection": 2})",
       "配置文件 PATH 中的 \"pictureConection\" 不是已知的设置，应为 \"pictureConnections\""},
      {"one edit from a key of six or more", R"({"acount1": "x"})",
       "配置文件 PATH 中的 \"acount1\" 不是已知的设置，应为 \"account1\""},
      {"case alone, whatever the length", R"({"CAFILE": ""})",
       "配置文件 PATH 中的 \"CAFILE\" 不是已知的设置，应为 \"caFile\""},
      {"a NUL escape in a value", R"({"account1": "ab\u0000cd"})",
       "配置文件 PATH 中有 \\u0000（第 1 行第 17 列）：设置值中不能有空字符"},
      {"a NUL escape after an escaped backslash", R"({"account1": "a\\\u0000"})",
       "配置文件 PATH 中有 \\u0000（第 1 行第 18 列）：设置值中不能有空字符"},
      {"a value of the wrong type", R"({"skippedImageHosts": [".a/", 3]})",
       "配置文件 PATH 中的 \"skippedImageHosts\"[1] 应为字符串"},
      {"an integer out of its range", R"({"pictureConnections": 17})",
       "配置文件 PATH 中的 \"pictureConnections\" 应为 1 到 16 之间的整数"},
      {"a value its check refuses", R"({"packagePathStyle": "posix"})",
       "配置文件 PATH 中的 \"packagePathStyle\" 应为 \"native\" 或 \"wine\""},
      {"a file over 1 MiB", overLimit, "无法读取配置文件 PATH：文件大于 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("refused.json", c.content);
    Settings s;
    std::string error;
    EXPECT_FALSE(settings_load(path, &s, &error));
    std::string expected = c.message;
    // Puts the real path in place of the four letters. Each message needs PATH, since replace
    // throws when find returns npos.
    expected.replace(expected.find("PATH"), 4, path);
    EXPECT_EQ(error, expected);
  }
}

TEST_F(SettingsTest, EscapedBackslashBeforeU0000IsText) {
  // In the file two backslashes stand before u0000. They form one escaped backslash, so what
  // follows is plain text and not a NUL escape; the value comes out as a, one backslash, u0000b.
  const std::string path = write("ok.json", R"({"account1": "a\\u0000b"})");
  Settings s;
  std::string error;
  ASSERT_TRUE(settings_load(path, &s, &error)) << error;
  EXPECT_EQ(s.account1, "a\\u0000b");
}

// The import folder's rules run as the key's row is read, and their problem follows the
// key's name.
TEST_F(SettingsTest, ImportFolderRowAppliesWindowsRules) {
  const std::string refused = write("a.json", R"({"importFolder": "/posix"})");
  const std::string taken = write("b.json", R"({"importFolder": "D:\\pkg"})");
  Settings s;
  std::string error;
  EXPECT_FALSE(settings_load(refused, &s, &error));
  // rfind with position 0 can match only at the start, so this tests that the message begins with
  // the file and the key, leaving the folder's own reason after them open.
  EXPECT_EQ(error.rfind("配置文件 " + refused + " 中的 \"importFolder\" ", 0), 0u) << error;
  EXPECT_TRUE(settings_load(taken, &s, &error)) << error;
  // The doubled backslash in the raw string is JSON's escape, so the stored folder has a single
  // one.
  EXPECT_EQ(s.importFolder, "D:\\pkg");
}

}  // namespace
}  // namespace zuzi
