/*
 * Checks the file helpers against real entries on disk: existence, directory and size queries, the
 * file name part of a path, and closing with error detection. Tests that need files create them in
 * a TempFolder, whose destructor removes them even when an assertion ends the test early.
 */
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zuzi {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zuzi-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of a non-const
    // string.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failure through its argument instead of throwing out of
    // the destructor.
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, perhaps while the other is still in use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Files, ExistenceTypeAndSize) {
  TempFolder folder;
  std::string empty = folder.file("empty.txt", "");
  // The explicit length keeps the NUL and what follows it; without it the string would end after
  // "ab".
  std::string five = folder.file("five.bin", std::string("ab\0cd", 5));
  std::string sub = folder.path() + "/sub";
  fs::create_directory(sub);
  std::string fifo = folder.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string missing = folder.path() + "/missing.txt";

  // A size of -1 goes with everything that is not a regular file. The pipe exists on disk and
  // still counts as neither file nor directory, and a path that goes through a regular file is
  // simply absent.
  struct Case {
    std::string path;
    int exists, directory;
    int32_t size;
  } cases[] = {
      {empty, 1, 0, 0}, {five, 1, 0, 5},
      {sub, 0, 1, -1},  {missing, 0, 0, -1},
      {"", 0, 0, -1},   {folder.path() + "/", 0, 1, -1},
      {fifo, 0, 0, -1}, {five + "/inside", 0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_exists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(is_directory(c.path.c_str()), c.directory) << c.path;
    EXPECT_EQ(file_size(c.path.c_str()), c.size) << c.path;
  }
  EXPECT_EQ(is_directory("/"), 1);
}

TEST(Files, PathFileName) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/seller/out/pack.csv", "pack.csv"},
      {"pack.csv", "pack.csv"},
      {"/home/seller/out/", ""},
      {"/", ""},
      {"", ""},
      {"rel/\xD6\xD0\xCE\xC4.csv", "\xD6\xD0\xCE\xC4.csv"},
  };
  for (const Case& c : cases) EXPECT_STREQ(path_file_name(c.path), c.name) << c.path;
  const char* path = "/a/b.csv";
  // The last slash of "/a/b.csv" is at index 2, so the name starts at 3.
  EXPECT_EQ(path_file_name(path), path + 3);  // a pointer into the same text
}

TEST(Files, FileCloseReportsWhetherTheBytesReachedTheFile) {
  TempFolder folder;
  const std::string path = folder.path() + "/out.txt";
  FilePtr file(std::fopen(path.c_str(), "wb"));
  ASSERT_TRUE(file);
  // glibc's fputs returns 1 on success; the four bytes may still sit in the stdio buffer.
  ASSERT_EQ(std::fputs("kept", file.get()), 1);
  EXPECT_TRUE(file_close(file));
  // The pointer is emptied by the close, so its destructor does not close the stream again.
  EXPECT_FALSE(file);
  EXPECT_EQ(file_size(path.c_str()), 4);

  // Buffered bytes that find no room fail only at the close.
  FilePtr full(std::fopen("/dev/full", "wb"));
  if (!full) GTEST_SKIP() << "/dev/full cannot be opened";
  ASSERT_EQ(std::fputs("lost", full.get()), 1);
  EXPECT_FALSE(file_close(full));
  EXPECT_FALSE(full);

  FilePtr none;
  // An empty pointer reports failure, so a failed open can go straight to file_close.
  EXPECT_FALSE(file_close(none));
}

}  // namespace
}  // namespace zuzi
