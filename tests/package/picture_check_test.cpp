/*
 * Checks how a picture's type, dimensions, size and first problem are found from its bytes alone,
 * without decoding it. One table drives most of the work: each case goes through
 * check_picture_bytes and, once written to disk, through check_picture_file, and expect_case holds
 * both results to the same values. Smaller tests cover which problems count as broken, paths that
 * cannot be read and the type an extension stands for. The problem texts are compared word for
 * word, so a change of wording has to be made here too.
 */
#include "package/picture_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/picture_bytes.h"
#include "support/scoped_home.h"

namespace zuzi {
namespace {

using test::bmp_bytes;
using test::gif_bytes;
using test::jpeg_bytes;
using test::png_bytes;
using P = PictureProblem;
using T = PictureType;

// Takes bytes off the end. The count must not exceed the string's size; otherwise the unsigned
// subtraction wraps round and the string comes back whole.
std::string cut(std::string s, size_t bytes) { return s.substr(0, s.size() - bytes); }

// A JPEG of exactly size bytes (its scan padded).
std::string jpeg_of_size(size_t size) {
  // Measures a JPEG with an empty scan and fills the rest with scan bytes, so size must be at
  // least that of the empty one. The table's size and text checks would show it if the sum did not
  // come out exact.
  const size_t frame = jpeg_bytes(100, 100, 0).size();
  return jpeg_bytes(100, 100, size - frame);
}

struct Case {
  const char* name;
  std::string bytes;
  const char* extension;  // the expected type; "" for a .tbi
  T type;
  int64_t width, height;
  P problem;
  const char* text;  // picture_problem_text, "" for none
};

// The size limit is inclusive: 3145728 bytes pass and 3145729 are too large. Dimensions already
// read are still reported beside a problem, such as 640 by 0 for a zero height, and a BMP height
// of -3 counts as 3. The cuts match the formats' endings: 12 bytes are a PNG's whole IEND chunk,
// and 1 byte is a GIF's trailer.
std::vector<Case> cases() {
  return {
      {"jpeg_whole", jpeg_bytes(640, 480), "", T::kJpeg, 640, 480, P::kNone, ""},
      {"png_whole", png_bytes(800, 600), "", T::kPng, 800, 600, P::kNone, ""},
      {"gif_whole", gif_bytes(1, 65535), "", T::kGif, 1, 65535, P::kNone, ""},
      {"jpeg_extension_upper_case", jpeg_bytes(10, 20), "JPEG", T::kJpeg, 10, 20, P::kNone, ""},
      {"frame_header_beyond_the_head", jpeg_bytes(300, 200, 16, 200000), "jpg", T::kJpeg, 300, 200,
       P::kNone, ""},
      {"size_at_the_rule", jpeg_of_size(3145728), "", T::kJpeg, 100, 100, P::kNone, ""},
      {"size_past_the_rule", jpeg_of_size(3145729), "", T::kJpeg, 100, 100, P::kTooLarge,
       "JPEG 图片有 3145729 字节，超过 3145728 字节"},
      {"bmp_not_taken", bmp_bytes(4, 3), "", T::kBmp, 4, 3, P::kNotAccepted,
       "BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片"},
      {"bmp_top_down", bmp_bytes(4, -3), "bmp", T::kBmp, 4, 3, P::kNotAccepted,
       "BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片"},
      {"empty", "", "", T::kOther, 0, 0, P::kEmpty, "图片文件是空的（0 字节）"},
      {"text_not_a_picture", "<html>not found</html>", "", T::kOther, 0, 0, P::kNotAPicture,
       "文件开头不是 JPEG、PNG、GIF 或 BMP 图片的标记，不是图片"},
      {"png_named_jpg", png_bytes(5, 5), "jpg", T::kPng, 0, 0, P::kTypeMismatch,
       "扩展名表示 JPEG，内容却是 PNG 图片"},
      {"jpeg_truncated", cut(jpeg_bytes(1100, 1100, 5000), 2000), "", T::kJpeg, 1100, 1100,
       P::kJpegNoEnd, "JPEG 图片不以 FF D9 结尾，不完整"},
      {"jpeg_signature_then_noise", std::string("\xFF\xD8\xFF", 3) + std::string(500, '\x13'), "",
       T::kJpeg, 0, 0, P::kNoDimensions, "JPEG 图片的文件头读不出尺寸（或宽高为 0），图片已损坏"},
      {"jpeg_cut_in_its_header", jpeg_bytes(640, 480).substr(0, 25), "", T::kJpeg, 0, 0,
       P::kNoDimensions, "JPEG 图片的文件头读不出尺寸（或宽高为 0），图片已损坏"},
      {"jpeg_zero_height", jpeg_bytes(640, 0), "", T::kJpeg, 640, 0, P::kNoDimensions,
       "JPEG 图片的文件头读不出尺寸（或宽高为 0），图片已损坏"},
      {"png_without_iend", cut(png_bytes(8, 8), 12), "png", T::kPng, 8, 8, P::kPngNoIend,
       "PNG 图片不以 IEND 块结尾，不完整"},
      {"png_zero_width", png_bytes(0, 8), "", T::kPng, 0, 8, P::kNoDimensions,
       "PNG 图片的文件头读不出尺寸（或宽高为 0），图片已损坏"},
      {"png_signature_only", std::string("\x89PNG\r\n\x1a\n", 8), "", T::kPng, 0, 0,
       P::kNoDimensions, "PNG 图片的文件头读不出尺寸（或宽高为 0），图片已损坏"},
      {"gif_without_trailer", cut(gif_bytes(8, 8), 1), "gif", T::kGif, 8, 8, P::kGifNoTrailer,
       "GIF 图片不以 0x3B 结尾，不完整"},
      {"gif_zero_width", gif_bytes(0, 8), "", T::kGif, 0, 8, P::kNoDimensions,
       "GIF 图片的文件头读不出尺寸（或宽高为 0），图片已损坏"},
  };
}

void expect_case(const Case& c, const PictureCheck& got, const char* how) {
  EXPECT_EQ(got.type, c.type) << how;
  // With a mismatched extension the dimensions are left out of the comparison, so the zeros in
  // that row are not a promise that none were read.
  if (c.problem != P::kTypeMismatch) {
    EXPECT_EQ(got.width, c.width) << how;
    EXPECT_EQ(got.height, c.height) << how;
  }
  EXPECT_EQ(got.size, static_cast<int64_t>(c.bytes.size())) << how;
  EXPECT_EQ(got.problem, c.problem) << how;
  EXPECT_EQ(picture_problem_text(got), c.text) << how;
}

TEST(PictureCheckTest, TableOfPictures) {
  ScopedHome home;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    expect_case(c, check_picture_bytes(c.bytes, c.extension), "in memory");
    // The file is named .pic, so the expected type can come from the extension passed in and not
    // from the name on disk.
    const std::string path = home.file(std::string(c.name) + ".pic");
    ASSERT_TRUE(write_file(path, c.bytes));
    expect_case(c, check_picture_file(path, c.extension), "as a file");
  }
}

TEST(PictureCheckTest, BrokenAreTheStructuralProblems) {
  // Together the two loops spell out both sides. A picture that is whole but of a type not taken,
  // or too large, does not count as broken.
  for (P p : {P::kUnreadable, P::kEmpty, P::kNotAPicture, P::kTypeMismatch, P::kNoDimensions,
              P::kJpegNoEnd, P::kPngNoIend, P::kGifNoTrailer})
    EXPECT_TRUE(picture_is_broken(p)) << static_cast<int>(p);
  for (P p : {P::kNone, P::kNotAccepted, P::kTooLarge})
    EXPECT_FALSE(picture_is_broken(p)) << static_cast<int>(p);
}

TEST(PictureCheckTest, FilesThatCannotBeRead) {
  ScopedHome home;
  // A directory stands for a path that exists but cannot be read as a file. The size of -1 tells
  // both apart from an empty file, which has size 0 and a problem of its own.
  for (const std::string& path : {home.file("missing.tbi"), home.path()}) {
    SCOPED_TRACE(path);
    PictureCheck c = check_picture_file(path, "png");
    EXPECT_EQ(c.problem, P::kUnreadable);
    EXPECT_EQ(c.size, -1);
    EXPECT_EQ(picture_problem_text(c), "无法读取图片文件");
  }
}

TEST(PictureCheckTest, TypesOfExtensions) {
  // Upper and lower case are treated alike, and the extension is given without its dot. An
  // extension not known here, such as webp, gives kOther.
  EXPECT_EQ(picture_type_of_extension("JpG"), T::kJpeg);
  EXPECT_EQ(picture_type_of_extension("jpeg"), T::kJpeg);
  EXPECT_EQ(picture_type_of_extension("png"), T::kPng);
  EXPECT_EQ(picture_type_of_extension("gif"), T::kGif);
  EXPECT_EQ(picture_type_of_extension("bmp"), T::kBmp);
  EXPECT_EQ(picture_type_of_extension("webp"), T::kOther);
}

}  // namespace
}  // namespace zuzi
