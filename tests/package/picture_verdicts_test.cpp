#include "package/picture_verdicts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/scoped_home.h"

namespace zuzi {
namespace {

PictureVerdict verdict(int64_t size, std::string problem) {
  PictureVerdict v;
  v.size = size;
  v.modifiedNs = 1700000000123456789;
  v.changedNs = 1700000000223456789;
  v.inode = 42;
  v.device = 2049;
  v.checkedNs = v.changedNs + 5000000000;
  v.problem = std::move(problem);
  return v;
}

// The record comes back as it was kept, texts with tabs, line ends and backslashes
// included; a record cut short, with a line it cannot read, or kept for another folder
// is none.
TEST(PictureVerdictsTest, TheRecordComesBackWholeOrNotAtAll) {
  ScopedHome home;
  const std::string folder = "/卖家/out (1)/春季/";
  PictureVerdicts kept;
  kept.add("./", verdict(4096, ""));
  kept.add("a.tbi", verdict(1000, ""));
  kept.add("desc/b.jpg", verdict(2000, "JPEG\t图片\n不完整 \\ 了"));
  kept.add("bad\tname.tbi", verdict(1, ""));  // a name a line cannot hold is left out
  ASSERT_TRUE(kept.save(folder));

  const PictureVerdicts loaded = PictureVerdicts::load(folder);
  ASSERT_EQ(loaded.entries().size(), 3u);
  EXPECT_EQ(loaded.entries()[2].first, "desc/b.jpg");
  const PictureVerdict& b = loaded.entries()[2].second;
  const PictureVerdict want = verdict(2000, "JPEG\t图片\n不完整 \\ 了");
  EXPECT_EQ(b.problem, want.problem);
  EXPECT_EQ(b.size, want.size);
  EXPECT_EQ(b.modifiedNs, want.modifiedNs);
  EXPECT_EQ(b.changedNs, want.changedNs);
  EXPECT_EQ(b.inode, want.inode);
  EXPECT_EQ(b.device, want.device);
  EXPECT_EQ(b.checkedNs, want.checkedNs);
  ASSERT_NE(loaded.folder("./"), nullptr);
  EXPECT_EQ(loaded.folder("desc/"), nullptr);

  const std::string path = PictureVerdicts::record_path(folder);
  const std::string whole = read_file(path);
  for (const std::string& damaged : {whole.substr(0, whole.size() - 1), whole + "c.tbi\t1\t2\n",
                                     whole + "c.tbi\t1\tx\t3\t4\t5\t6\t\n"}) {
    ASSERT_TRUE(write_file(path, damaged));
    EXPECT_TRUE(PictureVerdicts::load(folder).entries().empty());
  }
  ASSERT_TRUE(write_file(PictureVerdicts::record_path("/other/"), whole));
  EXPECT_TRUE(PictureVerdicts::load("/other/").entries().empty());
  EXPECT_TRUE(PictureVerdicts::load("/never/looked/at/").entries().empty());
}

// A verdict holds for the same file (device, inode, size, both times) looked at more
// than a second after its last change, and for nothing else.
TEST(PictureVerdictsTest, AVerdictHoldsForTheSameFileOnly) {
  struct stat st {};
  st.st_size = 1000;
  st.st_mtim = {1700000000, 123456789};
  st.st_ctim = {1700000000, 223456789};
  st.st_ino = 42;
  st.st_dev = 2049;
  const PictureVerdict v = PictureVerdicts::of(st, 1700000002000000000, "");
  EXPECT_TRUE(PictureVerdicts::holds(v, st));
  struct Case {
    const char* what;
    void (*change)(struct stat*, PictureVerdict*);
  } cases[] = {
      {"size", [](struct stat* s, PictureVerdict*) { ++s->st_size; }},
      {"modified", [](struct stat* s, PictureVerdict*) { ++s->st_mtim.tv_nsec; }},
      {"changed", [](struct stat* s, PictureVerdict*) { ++s->st_ctim.tv_nsec; }},
      {"inode", [](struct stat* s, PictureVerdict*) { ++s->st_ino; }},
      {"device", [](struct stat* s, PictureVerdict*) { ++s->st_dev; }},
      {"checked within a second of the change",
       [](struct stat*, PictureVerdict* w) { w->checkedNs = w->changedNs + 999999999; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat other = st;
    PictureVerdict w = v;
    c.change(&other, &w);
    EXPECT_FALSE(PictureVerdicts::holds(w, other));
  }
}

}  // namespace
}  // namespace zuzi
