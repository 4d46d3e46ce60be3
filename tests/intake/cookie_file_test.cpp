/*
 * Checks how cookies are kept in a text file, one per line. Changes go through put() and remove()
 * by key and reach the disk only with write(), which puts a new owner-only file in place of the
 * old one; read() and cookie_lines() turn the text back into lines. Each case works in its own
 * ScopedHome folder, so links, modes and leftover files can be checked exactly.
 */
#include "intake/cookie_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/scoped_home.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

TEST(CookieFile, LinesOfTheFileText) {
  // Only a line feed ends a line, and one carriage return directly before it goes too: "a=1\r\n"
  // gives "a=1", but "a=1\rb=2\n" stays one line. The zero-byte case passes a length because a
  // plain literal would end at the zero.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"one line, no final line feed", "a=1", {"a=1"}},
      {"empty lines left out", "\n\na=1\n\nb=2\n\n", {"a=1", "b=2"}},
      {"carriage return before the line feed dropped", "a=1\r\nb=2\r\n", {"a=1", "b=2"}},
      {"a lone carriage return is part of the line", "a=1\rb=2\n", {"a=1\rb=2"}},
      {"spaces kept", " a=1 \n", {" a=1 "}},
      {"zero byte kept inside its line", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cookie_lines(c.text), c.lines) << c.name;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // lstat describes a symbolic link itself and not its target, so a link left in place fails the
  // regular-file check. A missing path gives 0, which fails it as well.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Files of the folder other than the cookie file and what a case put there itself.
std::vector<std::string> strays(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "cookies.txt" && name != "elsewhere.txt") names.push_back(name);
  }
  return names;
}

// Each case prepares a folder, applies its changes, writes once, then checks text, file type, mode
// and leftovers. Keys have the form name, tab, host, tab, path, and lines come out in key order,
// so "a" precedes "b" although "b" was stored first.
TEST(CookieFile, WritesAReplacementOnlyTheOwnerCanRead) {
  struct Case {
    const char* name;
    // Prepares the folder before the write.
    std::function<void(const ScopedHome&)> before;
    // Stored and removed cookies, in order: an empty form removes the key.
    std::vector<std::pair<std::string, std::string>> changes;
    std::string expected;  // the file's text afterwards
  } cases[] = {
      {"new file, in key order",
       [](const ScopedHome&) {},
       {{"b\thost\t/", "b=2; domain=host; path=/"}, {"a\thost\t/", "a=1; domain=host; path=/"}},
       "a=1; domain=host; path=/\nb=2; domain=host; path=/\n"},
      {"a changed cookie replaces its earlier form; a removed one goes",
       [](const ScopedHome&) {},
       {{"a\th\t/", "a=1"}, {"b\th\t/", "b=1"}, {"a\th\t/", "a=2"}, {"b\th\t/", ""}},
       "a=2\n"},
      {"a world-readable file is replaced by an owner-only one",
       [](const ScopedHome& home) {
         ASSERT_TRUE(write_file(home.file("cookies.txt"), "old=1\n"));
         ::chmod(home.file("cookies.txt").c_str(), 0644);
       },
       {{"n\th\t/", "new=1"}},
       "new=1\n"},
      {"a symbolic link in its place is replaced, not followed",
       [](const ScopedHome& home) {
         ASSERT_TRUE(write_file(home.file("elsewhere.txt"), "untouched\n"));
         fs::create_symlink(home.file("elsewhere.txt"), home.file("cookies.txt"));
       },
       {{"n\th\t/", "new=1"}},
       "new=1\n"},
      {"a stale temporary of an older version is left alone",
       [](const ScopedHome& home) {
         // The link dangles, since this case creates no elsewhere.txt. A write through it would
         // create that file with the cookie text, and the "untouched" check below would fail.
         fs::create_symlink(home.file("elsewhere.txt"), home.file("cookies.txt.new"));
       },
       {{"n\th\t/", "new=1"}},
       "new=1\n"},
      {"no cookies: an empty file", [](const ScopedHome&) {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    c.before(home);
    // With a umask of 0 nothing is masked away, so the mode 0600 checked below has to be requested
    // by the write itself. The old mask is restored right after it.
    const mode_t oldMask = ::umask(0);  // the file must not take its mode from the umask
    CookieFile file(home.file("cookies.txt"));
    for (const auto& [key, raw] : c.changes) {
      if (raw.empty()) {
        file.remove(key);
      } else {
        EXPECT_TRUE(file.put(key, raw));
      }
    }
    EXPECT_TRUE(file.write());
    ::umask(oldMask);
    EXPECT_EQ(read_file(home.file("cookies.txt")), c.expected);
    EXPECT_TRUE(S_ISREG(mode_of(home.file("cookies.txt"))));
    // The mask 07777 drops the file type and keeps the permission and special bits, so any group
    // or other access shows up.
    EXPECT_EQ(mode_of(home.file("cookies.txt")) & 07777, 0600u);
    if (fs::exists(home.file("elsewhere.txt"))) {
      EXPECT_EQ(read_file(home.file("elsewhere.txt")), "untouched\n");
    }
    std::vector<std::string> left = strays(home.path());
    // The prepared link may stay, so it is taken out before the check that no other temporary is
    // left. left.front() is evaluated only when that check fails, when there is an element to
    // name.
    std::erase(left, "cookies.txt.new");
    EXPECT_TRUE(left.empty()) << left.front();

    std::vector<std::string> lines;
    // Reads through a second object, so the lines come from the disk and not from what the first
    // one holds in memory.
    ASSERT_TRUE(CookieFile(home.file("cookies.txt")).read(&lines));
    EXPECT_EQ(lines, cookie_lines(c.expected));
  }
}

TEST(CookieFile, RefusesFormsThatWouldSplitAndFailsWithoutAFolder) {
  ScopedHome home;
  CookieFile file(home.file("cookies.txt"));
  // A line feed would make two cookies of one, and a carriage return at the end would be lost on
  // reading. The last form is given its length of 4 so that the zero byte is part of it.
  for (const std::string& raw :
       {std::string("a=1\nb=2"), std::string("a=1\r"), std::string("a=\0x", 4)})
    EXPECT_FALSE(file.put("k", raw)) << raw;
  EXPECT_TRUE(file.put("k", "a=1"));
  ASSERT_TRUE(file.write());
  // The refused forms used the same key, and nothing of them reached the file.
  EXPECT_EQ(read_file(home.file("cookies.txt")), "a=1\n");

  std::vector<std::string> lines;
  CookieFile missing(home.file("no-folder/cookies.txt"));
  EXPECT_FALSE(missing.read(&lines));
  EXPECT_TRUE(lines.empty());
  // put() only changes what is held in memory, so it succeeds without a folder. The failure
  // appears at write(), which does not create the folder.
  EXPECT_TRUE(missing.put("k", "a=1"));
  EXPECT_FALSE(missing.write());
  EXPECT_FALSE(fs::exists(home.file("no-folder")));
}

}  // namespace
}  // namespace zuzi
