#include "package/picture_decode.h"

#include <gtest/gtest.h>
#include <wand/MagickWand.h>

#include <memory>
#include <string>
#include <vector>

#include "package/image_normalise.h"
#include "package/picture_check.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
struct PixelWandDeleter {
  void operator()(PixelWand* w) const { DestroyPixelWand(w); }
};

// A picture of gradient noise made by the image library, in format.
std::string encoded(const char* format, size_t width, size_t height) {
  image_library_start("");
  std::unique_ptr<MagickWand, WandDeleter> wand(NewMagickWand());
  std::unique_ptr<PixelWand, PixelWandDeleter> bg(NewPixelWand());
  PixelSetColor(bg.get(), "#336699");
  MagickNewImage(wand.get(), width, height, bg.get());
  MagickAddNoiseImage(wand.get(), GaussianNoise);
  MagickSetImageFormat(wand.get(), format);
  size_t length = 0;
  unsigned char* blob = MagickGetImageBlob(wand.get(), &length);
  std::string bytes(reinterpret_cast<char*>(blob), length);
  MagickRelinquishMemory(blob);
  return bytes;
}

// Pictures the library wrote pass both checks; the damage the structural check finds
// (and the noise that only a decode finds) fails the decode.
TEST(PictureDecodeTest, WholeAndDamagedPictures) {
  ScopedHome home;
  const std::string jpeg = encoded("JPEG", 1100, 1100);
  struct Case {
    const char* name;
    std::string bytes;
    const char* extension;
    PictureProblem structure;
    bool decodes;
  } cases[] = {
      {"jpeg", jpeg, "jpg", PictureProblem::kNone, true},
      {"png", encoded("PNG", 300, 200), "png", PictureProblem::kNone, true},
      {"gif", encoded("GIF", 300, 200), "gif", PictureProblem::kNone, true},
      {"bmp", encoded("BMP", 30, 20), "bmp", PictureProblem::kNotAccepted, true},
      {"jpeg_truncated", jpeg.substr(0, jpeg.size() / 2), "jpg", PictureProblem::kJpegNoEnd, false},
      {"jpeg_signature_then_noise", jpeg.substr(0, 3) + std::string(4000, '\x5A'), "jpg",
       PictureProblem::kNoDimensions, false},
      // The frame header kept, the scan replaced by noise but ended as a JPEG ends: only
      // a decode sees it.
      {"jpeg_scan_of_noise",
       jpeg.substr(0, jpeg.find("\xFF\xDA")) + std::string("\xFF\xDA\x00\x02", 4) +
           std::string(600, '\x3C') + "\xFF\xD9",
       "jpg", PictureProblem::kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home.file(std::string(c.name) + "." + c.extension);
    ASSERT_TRUE(write_file(path, c.bytes));
    const PictureCheck check = check_picture_file(path, c.extension);
    EXPECT_EQ(check.problem, c.structure) << picture_problem_text(check);
    const std::string problem = picture_decode_problem(path);
    EXPECT_EQ(problem.empty(), c.decodes) << problem;
  }
  EXPECT_EQ(picture_decode_problem(home.file("missing.jpg")).rfind("无法解码图片：", 0), 0u);
}

}  // namespace
}  // namespace zuzi
