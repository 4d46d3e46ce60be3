#include "package/folder_pictures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "package/picture_verdicts.h"
#include "support/picture_bytes.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

// The survey finds the .tbi files and the files of desc/, each with its size and what the
// picture rule says of it, the same as checking each alone; nothing else.
TEST(FolderPicturesTest, EveryPictureOfThePackageFolderWithItsProblem) {
  ScopedHome home;
  const std::string folder = home.file("包") + "/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "desc").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "folder.tbi").c_str(), 0755), 0);
  struct Case {
    std::string relative;
    std::string bytes;
    bool surveyed;
    std::string problem;
  };
  const std::string jpeg = test::jpeg_bytes(640, 480);
  const std::vector<Case> cases = {
      {"a.tbi", jpeg, true, ""},
      {"b.tbi", jpeg.substr(0, jpeg.size() - 1), true, "JPEG 图片不以 FF D9 结尾，不完整"},
      {"c.tbi", "", true, "图片文件是空的（0 字节）"},
      {"d.tbi", test::bmp_bytes(3, 2), true, "BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片"},
      {"desc/e.png", test::png_bytes(9, 9), true, ""},
      {"desc/f.png", jpeg, true, "扩展名表示 PNG，内容却是 JPEG 图片"},
      {"notes.txt", "not a picture of the package", false, ""},
  };
  for (const Case& c : cases) ASSERT_TRUE(write_file(folder + c.relative, c.bytes));
  for (bool decode : {false, true}) {
    const FolderPictures survey = FolderPictures::survey(folder, decode);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.relative + (decode ? " decoded" : ""));
      const FolderPicture* p = survey.find(c.relative);
      ASSERT_EQ(p != nullptr, c.surveyed);
      if (p == nullptr) continue;
      EXPECT_EQ(p->size, static_cast<int64_t>(c.bytes.size()));
      EXPECT_EQ(p->extension, c.relative.ends_with(".tbi") ? "" : "png");
      // Decoding finds more in the built pictures, which hold no real image data.
      if (!decode || !c.problem.empty()) {
        EXPECT_EQ(p->problem, c.problem);
      } else {
        EXPECT_NE(p->problem, "");
      }
    }
    EXPECT_EQ(survey.find("folder.tbi"), nullptr);
    EXPECT_EQ(survey.find("missing.tbi"), nullptr);
  }
  EXPECT_EQ(FolderPictures::survey(home.file("none") + "/", false).find("a.tbi"), nullptr);
}

// The record of a survey as if made two seconds after each file's last change, with
// the verdicts of planted in place of what was found.
void age_record(const std::string& folder, const std::map<std::string, std::string>& planted) {
  SCOPED_TRACE("ageing the record");
  const PictureVerdicts kept = PictureVerdicts::load(folder);
  ASSERT_GT(kept.entries().size(), 0u);
  PictureVerdicts aged;
  for (const auto& [name, v] : kept.entries()) {
    PictureVerdict verdict = v;
    verdict.checkedNs = v.changedNs + 2000000000;
    if (const auto found = planted.find(name); found != planted.end())
      verdict.problem = found->second;
    aged.add(name, verdict);
  }
  ASSERT_TRUE(aged.save(folder));
}

// What a survey found stands for a picture (and the folders' listing) only while the
// file is the one it was found of: a picture changed in place, even with its size and
// modification time put back, is read again, and so is a folder that gained a file. A
// decoding survey reads every picture whatever was kept.
TEST(FolderPicturesTest, AKeptVerdictStandsOnlyWhileThePictureIsUnchanged) {
  ScopedHome home;
  const std::string folder = home.file("包") + "/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "desc").c_str(), 0755), 0);
  const std::string jpeg = test::jpeg_bytes(640, 480);
  ASSERT_TRUE(write_file(folder + "a.tbi", jpeg));
  ASSERT_TRUE(write_file(folder + "b.tbi", jpeg));
  ASSERT_TRUE(write_file(folder + "desc/c.png", test::png_bytes(9, 9)));
  FolderPictures::survey(folder, false);
  {
    // Just written: what was found of them is not trusted yet.
    const std::map<std::string, std::string> planted = {{"a.tbi", "planted a"}};
    const PictureVerdicts kept = PictureVerdicts::load(folder);
    PictureVerdicts unaged;
    for (const auto& [name, v] : kept.entries()) {
      PictureVerdict verdict = v;
      if (name == "a.tbi") verdict.problem = "planted a";
      unaged.add(name, verdict);
    }
    ASSERT_TRUE(unaged.save(folder));
    EXPECT_EQ(FolderPictures::survey(folder, false).find("a.tbi")->problem, "");
  }
  age_record(folder, {{"a.tbi", "planted a"}, {"b.tbi", "planted b"}, {"desc/c.png", "planted c"}});
  {
    const FolderPictures survey = FolderPictures::survey(folder, false);
    ASSERT_NE(survey.find("a.tbi"), nullptr);
    EXPECT_EQ(survey.find("a.tbi")->problem, "planted a");  // taken from the record, not read
    EXPECT_EQ(survey.find("desc/c.png")->problem, "planted c");
    EXPECT_NE(FolderPictures::survey(folder, true).find("desc/c.png")->problem, "planted c");
  }

  // b.tbi loses its end in place: same size, its modification time put back.
  struct stat before {};
  ASSERT_EQ(::stat((folder + "b.tbi").c_str(), &before), 0);
  std::string cut = jpeg;
  cut[cut.size() - 1] = '\0';
  ASSERT_TRUE(write_file(folder + "b.tbi", cut));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "b.tbi").c_str(), times, 0), 0);
  // And a broken picture comes into the folder.
  ASSERT_TRUE(write_file(folder + "d.tbi", ""));
  const FolderPictures survey = FolderPictures::survey(folder, false);
  ASSERT_NE(survey.find("b.tbi"), nullptr);
  EXPECT_EQ(survey.find("b.tbi")->problem, "JPEG 图片不以 FF D9 结尾，不完整");
  EXPECT_EQ(survey.find("a.tbi")->problem, "planted a");
  ASSERT_NE(survey.find("d.tbi"), nullptr);
  EXPECT_EQ(survey.find("d.tbi")->problem, "图片文件是空的（0 字节）");
}

}  // namespace
}  // namespace zuzi
