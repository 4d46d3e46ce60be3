#include "util/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/scoped_home.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Each case prepares the folder, writes "new" to its path and commits or not.
TEST(ReplacingFile, TargetsOfEveryKind) {
  struct Case {
    const char* name;
    std::function<void(const ScopedHome&)> prepare;
    const char* path;                // below the folder, or absolute when it starts with '/'
    bool commit;                     // commit (else discard)
    bool opens;                      // open() succeeds
    bool commits;                    // commit() succeeds
    const char* read;                // below the folder: the file whose bytes are checked
    std::string bytes;               // what it then holds
    std::vector<std::string> names;  // the folder afterwards
  };
  const Case cases[] = {
      {"a new file",
       [](const ScopedHome&) {},
       "p.csv",
       true,
       true,
       true,
       "p.csv",
       "new",
       {"p.csv"}},
      {"an earlier file is replaced",
       [](const ScopedHome& h) { write_file(h.file("p.csv"), "old package"); },
       "p.csv",
       true,
       true,
       true,
       "p.csv",
       "new",
       {"p.csv"}},
      {"a discarded write leaves the earlier file",
       [](const ScopedHome& h) { write_file(h.file("p.csv"), "old package"); },
       "p.csv",
       false,
       true,
       false,
       "p.csv",
       "old package",
       {"p.csv"}},
      {"a link is followed to its file and stays a link",
       [](const ScopedHome& h) {
         write_file(h.file("real.csv"), "old");
         symlink("real.csv", h.file("link.csv").c_str());
       },
       "link.csv",
       true,
       true,
       true,
       "real.csv",
       "new",
       {"link.csv", "real.csv"}},
      {"a link to a file not yet made",
       [](const ScopedHome& h) { symlink("made.csv", h.file("link.csv").c_str()); },
       "link.csv",
       true,
       true,
       true,
       "made.csv",
       "new",
       {"link.csv", "made.csv"}},
      {"a folder at the path cannot be opened",
       [](const ScopedHome& h) { mkdir(h.file("p.csv").c_str(), 0755); },
       "p.csv",
       true,
       false,
       false,
       nullptr,
       "",
       {"p.csv"}},
      {"a missing folder",
       [](const ScopedHome&) {},
       "missing/p.csv",
       true,
       false,
       false,
       nullptr,
       "",
       {}},
      {"a device is written in place",
       [](const ScopedHome&) {},
       "/dev/full",
       true,
       true,
       false,
       nullptr,
       "",
       {}},
  };
  // A file of a package's many waits for no disk, and behaves the same otherwise.
  for (const Durability durability : {Durability::kDisk, Durability::kProgramEnd}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(durability == Durability::kDisk ? "to disk" : "to the end of the program");
      ScopedHome home;
      c.prepare(home);
      const std::string path = c.path[0] == '/' ? c.path : home.file(c.path);
      ReplacingFile file(durability);
      ASSERT_EQ(file.open(path), c.opens);
      if (c.opens) {
        // Nothing shows at the target while the file is being written.
        ASSERT_TRUE(file.write_all("new", 3));
        if (c.path[0] != '/') {
          EXPECT_FALSE(file.temporary().empty());
          EXPECT_TRUE(is_replacing_temporary_name(fs::path(file.temporary()).filename().string()));
        } else {
          EXPECT_TRUE(file.temporary().empty());
        }
        EXPECT_EQ(c.commit ? file.commit() : (file.discard(), false), c.commits);
      }
      if (c.read != nullptr) {
        EXPECT_EQ(read_file(home.file(c.read)), c.bytes);
      }
      EXPECT_EQ(names_in(home.path()), c.names);
    }
  }
  // /dev/full is still there.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// Writes of every size, past the stream's buffer, arrive whole and in order.
TEST(ReplacingFile, LargeWritesArriveWhole) {
  ScopedHome home;
  std::string expected;
  ReplacingFile file(Durability::kProgramEnd);
  ASSERT_TRUE(file.open(home.file("picture.tbi")));
  for (size_t size : {1u, 4095u, 70000u, 3u, 200000u, 65536u}) {
    const std::string chunk(size, static_cast<char>('a' + size % 26));
    ASSERT_TRUE(file.write_all(chunk.data(), chunk.size()));
    expected += chunk;
  }
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(home.file("picture.tbi")), expected);
}

TEST(ReplacingFile, SyncingTheFileSystemOfAPath) {
  ScopedHome home;
  write_file(home.file("p.csv"), "x");
  EXPECT_TRUE(sync_file_system_of(home.file("p.csv")));
  EXPECT_TRUE(sync_file_system_of(home.path()));
  EXPECT_FALSE(sync_file_system_of(home.file("missing/p.csv")));
}

TEST(ReplacingFile, KeepsTheModeOfTheFileItReplaces) {
  ScopedHome home;
  const std::string path = home.file("p.csv");
  write_file(path, "old");
  chmod(path.c_str(), 0640);
  ReplacingFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(mode_of(file.temporary()), 0640u);
  ASSERT_TRUE(file.write_all("new", 3));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(mode_of(path), 0640u);

  // A new file gets the mode a plain open would give it.
  const mode_t mask = umask(022);
  ReplacingFile fresh;
  ASSERT_TRUE(fresh.open(home.file("new.csv")));
  ASSERT_TRUE(fresh.commit());
  umask(mask);
  EXPECT_EQ(mode_of(home.file("new.csv")), 0644u);
}

TEST(ReplacingFile, StaleTemporariesOfEndedProgramsAreRemoved) {
  ScopedHome home;
  // The process id of a program that has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child);
  const std::string running = std::to_string(getpid());
  struct Entry {
    std::string name;
    bool stays;
    bool folder = false;  // a folder with a file and a folder in it
  } entries[] = {
      {".p.csv.zuzi-tmp-" + ended + "-a1b2c3", false},
      {".x.tbi.zuzi-tmp-" + ended + "-000000", false},
      {".p.zuzi-tmp-" + ended + "-a1b2c3", false, true},  // a package folder being filled
      {".p.csv.zuzi-tmp-" + running + "-d4e5f6", true},   // still being written
      {".q.zuzi-tmp-" + running + "-d4e5f6", true, true},
      {"p.csv", true},
      {"p.ab12Cd", true, true},           // the seller's own folder
      {".p.csv.zuzi-tmp-", true},         // not a name the writer makes
      {"p.csv.zuzi-tmp-1-abc", true},     // not hidden
      {".p.csv.zuzi-tmp-12x-abc", true},  // no process id
  };
  std::vector<std::string> staying;
  for (const Entry& e : entries) {
    if (e.folder) {
      ASSERT_TRUE(std::filesystem::create_directories(home.file(e.name + "/desc")));
      ASSERT_TRUE(write_file(home.file(e.name + "/desc/f.jpg"), "x"));
    } else {
      ASSERT_TRUE(write_file(home.file(e.name), "x"));
    }
    if (e.stays) staying.push_back(e.name);
  }
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(remove_stale_temporaries(home.path()), 3);
  EXPECT_EQ(names_in(home.path()), staying);
  EXPECT_EQ(remove_stale_temporaries(home.file("missing")), 0);
}

TEST(ReplacingFile, NewFilesAndFoldersNeverReplaceWhatIsThere) {
  ScopedHome home;
  ReplacingFile first;
  ASSERT_TRUE(first.open(home.file("new.csv")));
  ASSERT_TRUE(first.write_all("first", 5));
  ASSERT_TRUE(first.commit_new());
  ReplacingFile second;
  ASSERT_TRUE(second.open(home.file("new.csv")));
  ASSERT_TRUE(second.write_all("second", 6));
  EXPECT_FALSE(second.commit_new());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(home.file("new.csv")), "first");

  const std::string folder = make_temporary_folder(home.file("pkg"));
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(is_replacing_temporary_name(folder.substr(folder.rfind('/') + 1))) << folder;
  ASSERT_TRUE(std::filesystem::create_directories(home.file("pkg")));
  EXPECT_FALSE(rename_without_replacing(folder, home.file("pkg")));
  EXPECT_EQ(errno, EEXIST);
  ASSERT_TRUE(std::filesystem::remove(home.file("pkg")));
  EXPECT_TRUE(rename_without_replacing(folder, home.file("pkg")));
  // Only what the temporaries left is in the folder.
  EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"new.csv", "pkg"}));
}

}  // namespace
}  // namespace zuzi
