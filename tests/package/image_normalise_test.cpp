#include "package/image_normalise.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <wand/MagickWand.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zuzi {
namespace {

namespace fs = std::filesystem;

struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
struct PixelWandDeleter {
  void operator()(PixelWand* w) const { DestroyPixelWand(w); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;
using PixelWandPtr = std::unique_ptr<PixelWand, PixelWandDeleter>;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Noise that no encoder can squeeze: the left part opaque noise, the right part
// (from column opaqueWidth on) fully transparent.
WandPtr noise_image(size_t width, size_t height, size_t opaqueWidth, uint32_t seed,
                    const char* background) {
  std::vector<unsigned char> pixels(width * height * 4);
  uint32_t state = seed;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      unsigned char* px = &pixels[(y * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        px[c] = static_cast<unsigned char>(state >> 24);
      }
      px[3] = x < opaqueWidth ? 255 : 0;
    }
  }
  WandPtr wand(NewMagickWand());
  PixelWandPtr bg(NewPixelWand());
  PixelSetColor(bg.get(), background);
  MagickNewImage(wand.get(), width, height, bg.get());
  MagickSetImageMatte(wand.get(), MagickTrue);
  MagickImportImagePixels(wand.get(), 0, 0, width, height, "RGBA", CharPixel, pixels.data());
  MagickSetImageBackgroundColor(wand.get(), bg.get());
  return wand;
}

void write_image(MagickWand* wand, const fs::path& p, const char* format, size_t quality = 0) {
  MagickSetImageFormat(wand, format);
  if (quality != 0) MagickSetImageCompressionQuality(wand, quality);
  ASSERT_EQ(MagickWriteImage(wand, p.c_str()), MagickTrue) << p;
}

struct Decoded {
  std::string format;
  bool alpha = false;
  size_t quality = 0;
  size_t frames = 0;
  double r = 0, g = 0, b = 0;  // colour of the probed pixel, 0..1
};

Decoded decode(const fs::path& p, ssize_t probeX, ssize_t probeY) {
  Decoded d;
  WandPtr wand(NewMagickWand());
  // Read by content, whatever the file is called.
  if (MagickReadImage(wand.get(), p.c_str()) == MagickFalse) return d;
  char* format = MagickGetImageFormat(wand.get());
  d.format = format;
  MagickRelinquishMemory(format);
  d.alpha = MagickGetImageAlphaChannel(wand.get()) != MagickFalse;
  d.quality = MagickGetImageCompressionQuality(wand.get());
  d.frames = MagickGetNumberImages(wand.get());
  PixelWandPtr px(NewPixelWand());
  MagickGetImagePixelColor(wand.get(), probeX, probeY, px.get());
  d.r = PixelGetRed(px.get());
  d.g = PixelGetGreen(px.get());
  d.b = PixelGetBlue(px.get());
  return d;
}

class ImageNormaliseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { image_library_start(""); }
  void SetUp() override {
    char tmpl[] = "/tmp/zuzi-normalise-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ImageNormaliseTest, LargeTransparentPngBecomesOpaqueJpegOnItsOwnBackground) {
  fs::path file = dir_ / "0123456789abcdef0123456789abcdef.tbi";
  {
    WandPtr w = noise_image(900, 600, 600, 7, "#0000FF");
    write_image(w.get(), file, "PNG");
  }
  ASSERT_GT(fs::file_size(file), static_cast<uintmax_t>(kPictureByteLimit));

  NormaliseResult r = normalise_image(file.c_str(), kPictureByteLimit);
  EXPECT_EQ(r.outcome, NormaliseOutcome::kWritten);
  EXPECT_GE(r.encodings, 1);
  EXPECT_EQ(r.quality % 2, 1);  // 95, 93, ...
  EXPECT_LE(fs::file_size(file), static_cast<uintmax_t>(kPictureByteLimit));
  EXPECT_FALSE(fs::exists(file.string() + ".part"));

  Decoded d = decode(file, 800, 300);  // a formerly transparent pixel
  EXPECT_EQ(d.format, "JPEG");
  EXPECT_FALSE(d.alpha);
  EXPECT_LT(d.r, 0.1);
  EXPECT_LT(d.g, 0.1);
  EXPECT_GT(d.b, 0.9);
}

TEST_F(ImageNormaliseTest, TransparentGifIsFlattenedOntoWhite) {
  fs::path file = dir_ / "single.tbi";
  {
    WandPtr w = noise_image(400, 300, 200, 11, "#FF0000");
    write_image(w.get(), file, "GIF");
  }
  uintmax_t before = fs::file_size(file);
  NormaliseResult r = normalise_image(file.c_str(), static_cast<int32_t>(before - 1));
  ASSERT_EQ(r.outcome, NormaliseOutcome::kWritten);
  Decoded d = decode(file, 350, 150);
  EXPECT_EQ(d.format, "JPEG");
  EXPECT_FALSE(d.alpha);
  EXPECT_GT(d.r, 0.9);
  EXPECT_GT(d.g, 0.9);
  EXPECT_GT(d.b, 0.9);
}

// What trying every quality in turn gives: from two below the stored quality (95 when
// none is stored) down by 2 while above 50, the first encoding that fits. The quality
// and the bytes of that encoding; quality 0 when none fits.
struct Choice {
  int quality = 0;
  std::string bytes;
  int encodings = 0;
};

Choice one_by_one(const fs::path& p, int32_t limit) {
  Choice choice;
  WandPtr wand(NewMagickWand());
  if (MagickReadImage(wand.get(), p.c_str()) == MagickFalse) return choice;
  MagickSetImageCompression(wand.get(), JPEGCompression);
  int quality = static_cast<int>(MagickGetImageCompressionQuality(wand.get()));
  quality = quality == 0 ? 95 : quality - 2;
  for (; quality > 50; quality -= 2) {
    MagickSetImageCompressionQuality(wand.get(), static_cast<size_t>(quality));
    MagickSetImageFormat(wand.get(), "JPEG");
    size_t length = 0;
    unsigned char* blob = MagickGetImageBlob(wand.get(), &length);
    ++choice.encodings;
    std::string bytes(reinterpret_cast<const char*>(blob), length);
    MagickRelinquishMemory(blob);
    if (length <= static_cast<size_t>(limit)) {
      choice.quality = quality;
      choice.bytes = std::move(bytes);
      return choice;
    }
  }
  return choice;
}

// Sizes fall as the quality falls: the search lands on the quality, and the bytes,
// that trying every quality in turn gives, with fewer encodings where that took many.
TEST_F(ImageNormaliseTest, ChoosesWhatTryingEveryQualityWouldChoose) {
  struct Case {
    const char* name;
    size_t storedQuality;  // 0: a PNG without stored quality
    double limitFraction;  // of the one-by-one first encoding's size
  };
  const Case cases[] = {
      {"first try fits", 90, 1.0}, {"a little smaller", 90, 0.9},
      {"half", 90, 0.5},           {"a third", 90, 0.33},
      {"nothing fits", 90, 0.05},  {"png, a little smaller", 0, 0.95},
      {"png, half", 0, 0.5},       {"from 97, two thirds", 99, 0.66},
  };
  int searchEncodings = 0;
  int oneByOneEncodings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_ / "picture.tbi";
    {
      // Half noise, half flat: sizes that fall steadily with the quality.
      WandPtr w = noise_image(600, 400, 300, 21, "#336699");
      MagickSetImageAlphaChannel(w.get(), RemoveAlphaChannel);
      write_image(w.get(), file, c.storedQuality == 0 ? "PNG" : "JPEG", c.storedQuality);
    }
    const fs::path original = dir_ / "original.tbi";
    fs::copy_file(file, original, fs::copy_options::overwrite_existing);
    // The limit as a fraction of the first encoding that one-by-one makes.
    const Choice first = one_by_one(original, INT32_MAX);
    ASSERT_GT(first.quality, 50);
    auto limit = static_cast<int32_t>(static_cast<double>(first.bytes.size()) * c.limitFraction);
    // A file already under the limit is left alone: the limit is below its size.
    limit = std::min(limit, static_cast<int32_t>(fs::file_size(file)) - 1);
    const Choice expected = one_by_one(original, limit);

    NormaliseResult r = normalise_image(file.c_str(), limit);
    if (expected.quality == 0) {
      EXPECT_EQ(r.outcome, NormaliseOutcome::kTooLarge);
      EXPECT_EQ(read_bytes(file), read_bytes(original));
      continue;
    }
    EXPECT_EQ(r.outcome, NormaliseOutcome::kWritten);
    EXPECT_EQ(r.quality, expected.quality);
    EXPECT_TRUE(read_bytes(file) == expected.bytes) << "the bytes differ";
    EXPECT_LE(r.encodings, std::max(expected.encodings, 3));
    searchEncodings += r.encodings;
    oneByOneEncodings += expected.encodings;
  }
  EXPECT_LT(searchEncodings, oneByOneEncodings);
}

// Files that must keep their exact bytes, whatever the limit.
TEST_F(ImageNormaliseTest, FilesLeftAsDownloaded) {
  struct Case {
    const char* name;
    NormaliseOutcome outcome;
    int encodings;
  };
  fs::path animated = dir_ / "animated.tbi";
  {
    WandPtr frames(NewMagickWand());
    for (uint32_t seed : {1u, 2u, 3u}) {
      WandPtr f = noise_image(200, 150, 200, seed, "#FFFFFF");
      MagickAddImage(frames.get(), f.get());
      MagickSetImageDelay(frames.get(), 10);
    }
    std::string target = "GIF:" + animated.string();
    ASSERT_EQ(MagickWriteImages(frames.get(), target.c_str(), MagickTrue), MagickTrue);
  }
  fs::path q52 = dir_ / "q52.tbi";
  {
    WandPtr w = noise_image(300, 200, 300, 5, "#FFFFFF");
    MagickSetImageAlphaChannel(w.get(), DeactivateAlphaChannel);
    write_image(w.get(), q52, "JPEG", 52);
  }
  fs::path q53 = dir_ / "q53.tbi";  // one try, at 51, which cannot reach 100 bytes
  {
    WandPtr w = noise_image(300, 200, 300, 6, "#FFFFFF");
    MagickSetImageAlphaChannel(w.get(), DeactivateAlphaChannel);
    write_image(w.get(), q53, "JPEG", 53);
  }
  fs::path garbage = dir_ / "garbage.tbi";
  write_bytes(garbage, std::string(4000, 'x'));
  // Cut in the middle of its scan and closed again with its end marker: whole to look
  // at, but the library decodes only part of it and warns.
  fs::path cut = dir_ / "cut.tbi";
  {
    WandPtr w = noise_image(300, 200, 300, 7, "#FFFFFF");
    MagickSetImageAlphaChannel(w.get(), DeactivateAlphaChannel);
    write_image(w.get(), cut, "JPEG", 90);
    std::string bytes = read_bytes(cut);
    write_bytes(cut, bytes.substr(0, bytes.size() / 2) + "\xFF\xD9");
  }

  const Case cases[] = {
      {"animated.tbi", NormaliseOutcome::kAnimated, 0},
      {"q52.tbi", NormaliseOutcome::kQualityFloor, 0},
      {"q53.tbi", NormaliseOutcome::kTooLarge, 1},
      {"garbage.tbi", NormaliseOutcome::kUnreadable, 0},
      {"cut.tbi", NormaliseOutcome::kUnreadable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_ / c.name;
    std::string before = read_bytes(file);
    NormaliseResult r = normalise_image(file.c_str(), 100);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.encodings, c.encodings);
    EXPECT_EQ(read_bytes(file), before);
  }
  EXPECT_EQ(decode(animated, 0, 0).frames, 3u);
  EXPECT_EQ(decode(q52, 0, 0).quality, 52u);
}

TEST_F(ImageNormaliseTest, ByteLimitIsInclusive) {
  fs::path file = dir_ / "edge.tbi";
  {
    WandPtr w = noise_image(300, 200, 150, 9, "#00FF00");
    write_image(w.get(), file, "PNG");
  }
  std::string before = read_bytes(file);
  auto size = static_cast<int32_t>(before.size());

  NormaliseResult same = normalise_image(file.c_str(), size);
  EXPECT_EQ(same.outcome, NormaliseOutcome::kFits);
  EXPECT_EQ(read_bytes(file), before);

  NormaliseResult over = normalise_image(file.c_str(), size - 1);
  EXPECT_EQ(over.outcome, NormaliseOutcome::kWritten);
  EXPECT_EQ(decode(file, 0, 0).format, "JPEG");

  EXPECT_EQ(normalise_image((dir_ / "missing.tbi").c_str(), 0).outcome, NormaliseOutcome::kFits);
}

TEST_F(ImageNormaliseTest, FolderThatCannotTakeTheNewFileKeepsTheOriginal) {
  fs::path file = dir_ / "kept.tbi";
  {
    WandPtr w = noise_image(300, 200, 150, 4, "#FFFFFF");
    write_image(w.get(), file, "PNG");
  }
  // Files may not grow beyond 100 bytes while the smaller picture is written (a full
  // disk, as far as this process can tell).
  std::string before = read_bytes(file);
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit small = limit;
  small.rlim_cur = 100;
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  NormaliseResult r = normalise_image(file.c_str(), static_cast<int32_t>(before.size() - 1));
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(r.outcome, NormaliseOutcome::kWriteFailed);
  EXPECT_EQ(read_bytes(file), before);
  // Nothing but the picture is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zuzi
