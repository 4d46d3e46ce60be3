#include "package/folder_pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace zuzi
