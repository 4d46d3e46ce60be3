/*
 * Makes the sample site's pictures on request from recipes and keeps the finished bytes in a
 * bounded store. load must run first: it reads pictures.txt into redirects and recipes, which
 * answer then looks up by path. For a recipe, picture returns the kept bytes or has make_picture
 * draw and encode them, outside the lock. The mutex guards the kept pictures, their byte total,
 * the serving counter and the set of pictures being made.
 */
#include "service/sample_pictures.h"

#include <wand/MagickWand.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "service/service_folder.h"

namespace zuzi::service {
namespace {

struct WandDeleter {
  void operator()(MagickWand* wand) const { DestroyMagickWand(wand); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;

// The blob is allocated by the picture library and must go back through its own release function,
// not delete.
struct BlobDeleter {
  void operator()(unsigned char* blob) const { MagickRelinquishMemory(blob); }
};
using BlobPtr = std::unique_ptr<unsigned char, BlobDeleter>;

// A small deterministic generator, so that a recipe always gives the same picture.
class Noise {
 public:
  // The added 1 keeps a seed of 0 from starting at state 0.
  explicit Noise(unsigned seed) : state_(seed * 2654435761u + 1) {}
  // Gives a value from -amplitude to amplitude: for 40, the remainder by 81 is 0 to 80, less 40.
  // The shift drops the low bits, which repeat after short periods in a generator of this kind.
  int next(int amplitude) {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
  }

 private:
  uint32_t state_;
};

uint8_t clamp_byte(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Pixels of one frame: soft diagonal colour bands, with noise for the detailed kinds.
std::vector<uint8_t> frame_pixels(const PictureRecipe& recipe, int frame, bool withAlpha) {
  const int channels = withAlpha ? 4 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(recipe.width) * recipe.height * channels);
  // Each frame gets its own seed, so the noise differs between frames yet is the same on each run.
  Noise noise(recipe.seed + static_cast<unsigned>(frame) * 7919u);
  const bool detailed = recipe.kind == "noise" || recipe.kind == "alpha";
  const int hue = static_cast<int>(recipe.seed * 53u % 256u);
  size_t i = 0;
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      // Bands are 24 pixels wide along the diagonal and repeat after 8; a frame moves them by one
      // band. At x 30, y 20 the band is 50 / 24 = 2 in frame 0 and 74 / 24 = 3 in frame 1.
      const int band = ((x + y + frame * 24) / 24) % 8;
      // Drawn once per pixel and shared by the three colours. The number and order of draws is
      // part of the picture: another call to next would change all that follows.
      const int detail = detailed ? noise.next(40) : 0;
      pixels[i++] = clamp_byte(hue + x * 160 / recipe.width + band * 6 + detail);
      pixels[i++] = clamp_byte(200 - y * 150 / recipe.height + band * 4 + detail);
      pixels[i++] = clamp_byte((hue * 3 + (x ^ y) / 4) % 256 + detail / 2);
      if (withAlpha) {
        // Opaque middle fading to transparent edges.
        const int dx = 2 * x - recipe.width, dy = 2 * y - recipe.height;
        // For a width of 100, the centre has distance 0 and alpha 255, the middle of the left edge
        // 255 - 254 = 1, both before noise. Corners fall below 0 and are clamped.
        const long distance = static_cast<long>(dx) * dx + static_cast<long>(dy) * dy;
        const long radius = static_cast<long>(recipe.width) * recipe.width;
        pixels[i++] =
            clamp_byte(static_cast<int>(255 - 255 * distance / (radius + 1)) + noise.next(20));
      }
    }
  }
  return pixels;
}

}  // namespace

bool SamplePictures::load(std::string& error) {
  const auto path = siteRoot_ / "pictures.txt";
  std::string text;
  const ReadStatus status = read_whole_file(path, text);
  // A site without the file has no pictures, which is not an error.
  if (status == ReadStatus::Missing) return true;
  if (status != ReadStatus::Ok) {
    error = "cannot read " + path.string();
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string picturePath;
    PictureRecipe recipe;
    std::string arrow, target;
    // Tried on a stream of its own, so that fields still stands at the start of the line when this
    // is not a redirect of the form "a.jpg -> b.jpg".
    if (std::istringstream(line) >> picturePath >> arrow >> target && arrow == "->") {
      if (target.find("..") != std::string::npos || target.front() == '/' ||
          picturePath.find("..") != std::string::npos) {
        error = path.string() + ":" + std::to_string(number) + ": bad redirect";
        return false;
      }
      redirects_[picturePath] = target;
      continue;
    }
    fields >> picturePath >> recipe.format >> recipe.width >> recipe.height >> recipe.kind;
    // Without a seed the line number serves, so unseeded recipes differ from each other; inserting
    // a line above one changes its picture.
    if (!(fields >> recipe.seed)) recipe.seed = static_cast<unsigned>(number);
    const bool formatOk = recipe.format == "jpeg" || recipe.format == "png" ||
                          recipe.format == "gif" || recipe.format == "bmp";
    // Transparency is accepted only for png and animation only for gif; the other kinds go with
    // each of the four formats.
    const bool kindOk = recipe.kind == "plain" || recipe.kind == "noise" ||
                        recipe.kind == "truncated" ||
                        (recipe.kind == "alpha" && recipe.format == "png") ||
                        (recipe.kind == "animated" && recipe.format == "gif");
    if (picturePath.empty() || !formatOk || !kindOk || recipe.width < 1 || recipe.height < 1 ||
        recipe.width > 4000 || recipe.height > 4000 ||
        picturePath.find("..") != std::string::npos) {
      error = path.string() + ":" + std::to_string(number) +
              ": expected PATH FORMAT WIDTH HEIGHT KIND [SEED]";
      return false;
    }
    // A later line for the same path replaces the earlier recipe.
    recipes_[picturePath] = recipe;
  }
  return true;
}

std::optional<SiteAnswer> SamplePictures::answer(const std::string& relative,
                                                 const std::string& origin) {
  // Redirects are looked up first, so a path with both a redirect and a recipe is redirected.
  if (const auto redirect = redirects_.find(relative); redirect != redirects_.end()) {
    SiteAnswer moved;
    moved.status = 302;
    moved.headers.emplace_back("Location", origin + "/site/" + redirect->second);
    moved.body = "302 Found\n";
    return moved;
  }
  const auto recipe = recipes_.find(relative);
  if (recipe == recipes_.end()) return std::nullopt;
  // The shared pointer keeps the bytes alive while they are copied below, even if another request
  // drops them from the store meanwhile. Empty bytes mean that making failed.
  const std::shared_ptr<const std::string> bytes = picture(relative, recipe->second);
  if (bytes->empty()) {
    SiteAnswer failed;
    failed.status = 500;
    failed.body = "500 Internal Server Error: cannot make the picture\n";
    return failed;
  }
  SiteAnswer answer;
  answer.contentType = content_type_for(relative);
  answer.body = *bytes;
  return answer;
}

std::shared_ptr<const std::string> SamplePictures::picture(const std::string& relative,
                                                           const PictureRecipe& recipe) {
  std::unique_lock lock(mutex_);
  // One maker per picture; the others asking for it wait for its bytes.
  for (;;) {
    if (const auto made = made_.find(relative); made != made_.end()) {
      // The counter orders the kept pictures by last use, which keep relies on to choose what to
      // drop.
      made->second.lastServed = ++served_;
      return made->second.bytes;
    }
    // Two conditions to start: nobody is making this picture, and fewer than kMakersAtOnce are at
    // work. After each wake-up the store is searched again, since the picture may now be there.
    if (!making_.contains(relative) && makers_ < kMakersAtOnce) break;
    changed_.wait(lock);
  }
  making_.insert(relative);
  ++makers_;
  // Drawing and encoding run unlocked, so kept pictures can be served meanwhile; the entry in
  // making_ holds back others wanting this one.
  lock.unlock();
  auto bytes = std::make_shared<const std::string>(make_picture(recipe));
  lock.lock();
  making_.erase(relative);
  --makers_;
  // A failed picture is not kept, so a waiting request finds nothing and tries to make it itself.
  if (!bytes->empty()) keep(relative, bytes);
  // Wakes all waiters, because some wait for this picture and others only for a free maker.
  changed_.notify_all();
  return bytes;
}

// Called with mutex_ held. madeBytes_ stays the sum of the sizes in made_, and relative is not in
// made_ yet, since picture lets one maker at a time work on a path.
void SamplePictures::keep(const std::string& relative, std::shared_ptr<const std::string> bytes) {
  if (bytes->size() > keptBytes_) return;  // served, never kept
  // Drops the least recently served until the new one fits: with room for 100 bytes, 90 kept and
  // 30 to add, dropping one of 25 leaves 65 + 30 = 95.
  while (madeBytes_ + bytes->size() > keptBytes_ && !made_.empty()) {
    auto oldest = made_.begin();
    for (auto it = made_.begin(); it != made_.end(); ++it)
      if (it->second.lastServed < oldest->second.lastServed) oldest = it;
    madeBytes_ -= oldest->second.bytes->size();
    made_.erase(oldest);
  }
  // The size is added before bytes is moved from on the next line.
  madeBytes_ += bytes->size();
  made_[relative] = Made{std::move(bytes), ++served_};
}

// Returns an empty string on each failure, which answer turns into a 500.
std::string SamplePictures::make_picture(const PictureRecipe& recipe) {
  WandPtr wand(NewMagickWand());
  if (!wand) return {};
  const bool withAlpha = recipe.kind == "alpha";
  const int frames = recipe.kind == "animated" ? 4 : 1;
  const char* format = recipe.format == "jpeg"  ? "JPEG"
                       : recipe.format == "png" ? "PNG"
                       : recipe.format == "gif" ? "GIF"
                                                : "BMP3";
  for (int frame = 0; frame < frames; ++frame) {
    const std::vector<uint8_t> pixels = frame_pixels(recipe, frame, withAlpha);
    if (MagickConstituteImage(wand.get(), recipe.width, recipe.height, withAlpha ? "RGBA" : "RGB",
                              CharPixel, pixels.data()) == MagickFalse)
      return {};
    MagickSetImageFormat(wand.get(), format);
    if (frames > 1) {
      // The delay counts hundredths of a second, so each frame shows for 0.4 s.
      MagickSetImageDelay(wand.get(), 40);
      MagickSetImageDispose(wand.get(), BackgroundDispose);
    }
  }
  MagickResetIterator(wand.get());
  // Nothing that changes from run to run: no time stamps, no comments.
  MagickStripImage(wand.get());
  MagickSetOption(wand.get(), "png:exclude-chunk", "date,time");
  if (recipe.format == "jpeg") MagickSetImageCompressionQuality(wand.get(), 92);
  // Zero iterations means that the animation loops without end.
  if (frames > 1) MagickSetImageIterations(wand.get(), 0);
  size_t length = 0;
  // The plural call writes all frames into one file; the other writes a single image.
  BlobPtr blob(frames > 1 ? MagickGetImagesBlob(wand.get(), &length)
                          : MagickGetImageBlob(wand.get(), &length));
  if (!blob || length == 0) return {};
  // A download cut short: the first half of the file.
  if (recipe.kind == "truncated") length /= 2;
  // The string copies the bytes before the blob is released on return.
  return std::string(reinterpret_cast<const char*>(blob.get()), length);
}

}  // namespace zuzi::service
