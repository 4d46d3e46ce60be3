#include "package/image_normalise.h"

#include <malloc.h>
#include <sys/stat.h>
#include <wand/MagickWand.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "util/files.h"
#include "util/replacing_file.h"

namespace zuzi {
namespace {

struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
struct PixelWandDeleter {
  void operator()(PixelWand* w) const { DestroyPixelWand(w); }
};
struct MagickMemoryDeleter {
  void operator()(void* p) const { MagickRelinquishMemory(p); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;
using PixelWandPtr = std::unique_ptr<PixelWand, PixelWandDeleter>;
using MagickText = std::unique_ptr<char, MagickMemoryDeleter>;
using MagickBlob = std::unique_ptr<unsigned char, MagickMemoryDeleter>;

// Blocks up to this size come from the heap, and this much freed memory stays there.
constexpr int kReusedBlockBytes = 64 * 1024 * 1024;

// Size in bytes, or -1 when the path is not a readable regular file.
int64_t size_of(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Replaces path by the given bytes: written to a sibling file first and renamed over
// the original, so that a failed write leaves the downloaded file as it was. Like the
// download, it reaches the disk with the package's CSV.
bool replace_file(const char* path, const unsigned char* data, size_t length) {
  ReplacingFile file(Durability::kProgramEnd);
  return file.open(path) && file.write_all(data, length) && file.commit();
}

// JPEG quantisation is scaled by 200 - 2q for qualities of 50 and more; the encoded
// size behaves roughly like a power of that scale, which gives the estimates below.
double quality_scale(int quality) { return 200.0 - 2.0 * quality; }

// The search for the highest quality of start, start - 2, ... (down to floorQuality)
// whose encoding is at most limit bytes.
class QualitySearch {
 public:
  QualitySearch(int start, int floorQuality, int32_t limit)
      : start_(start), floor_(floorQuality), limit_(static_cast<double>(limit)) {}

  // Records the size of the encoding at quality; true when it fits and is the highest
  // fitting quality seen yet.
  bool record(int quality, size_t size) {
    const bool fits = size <= static_cast<size_t>(limit_);
    const double logSize = std::log(static_cast<double>(std::max<size_t>(size, 1)));
    if (fits) {
      if (fit_ == 0 || quality > fit_) {
        fit_ = quality;
        fitLog_ = logSize;
        return true;
      }
    } else if (fail_ == 0 || quality < fail_) {
      prevFail_ = fail_;
      prevFailLog_ = failLog_;
      fail_ = quality;
      failLog_ = logSize;
    }
    return false;
  }

  // The first quality to encode. A JPEG file's own size at its stored quality tells
  // roughly where the limit lies, which spares the encoding at the start quality when
  // that is far from fitting; other files start at the start.
  int first(int storedJpegQuality, int64_t fileBytes) const {
    if (storedJpegQuality <= 0 || fileBytes <= 0) return start_;
    const double estimate =
        std::log(quality_scale(storedJpegQuality)) +
        (std::log(static_cast<double>(fileBytes)) - std::log(limit_)) / kFileExponent;
    return open_at_or_below((200.0 - std::exp(estimate)) / 2.0, floor_, start_);
  }

  // The next quality to encode, or 0 when the answer is known.
  int next() const {
    const int low = fit_ != 0 ? fit_ + 2 : floor_;     // lowest quality still open
    const int high = fail_ != 0 ? fail_ - 2 : start_;  // highest still open
    if (fit_ == start_ || low > high) return 0;
    const double target = std::log(limit_);
    double estimate = 0;  // the log of the scale where the size meets the limit
    if (fit_ != 0 && fail_ != 0) {
      estimate = between(fail_, failLog_, fit_, fitLog_, target);
    } else if (prevFail_ != 0) {
      estimate = between(fail_, failLog_, prevFail_, prevFailLog_, target);
    } else if (fail_ != 0) {
      estimate = std::log(quality_scale(fail_)) + (failLog_ - target) / kExponent;
    } else {
      // Only a fit below the start: the limit lies above it.
      estimate = std::log(quality_scale(fit_)) + (fitLog_ - target) / kExponent;
    }
    return open_at_or_below((200.0 - std::exp(estimate)) / 2.0, low, high);
  }

  int fitting() const { return fit_; }

 private:
  // How fast the size falls with the scale when only one size is known.
  static constexpr double kExponent = 0.9;
  // The same from the downloaded file, whose encoder was not this one: photos stored
  // at 92 re-encoded down to the limit fell as the 0.55th to 0.75th power.
  static constexpr double kFileExponent = 0.7;

  // The quality of the sequence start, start - 2, ... at or just below quality, kept
  // within [low, high].
  int open_at_or_below(double quality, int low, int high) const {
    if (!(quality < high)) return high;
    if (quality <= low) return low;
    return std::max(low, start_ - 2 * static_cast<int>(std::ceil((start_ - quality) / 2.0)));
  }

  // The log scale where the line through two (log scale, log size) points meets the
  // target; with sizes that do not fall with the quality, the one-point estimate.
  static double between(int q1, double log1, int q2, double log2, double target) {
    const double x1 = std::log(quality_scale(q1));
    const double x2 = std::log(quality_scale(q2));
    const double slope = (log2 - log1) / (x2 - x1);  // negative when sizes fall
    if (!(slope < -0.05)) return x1 + (log1 - target) / kExponent;
    return x1 + (target - log1) / slope;
  }

  int start_;
  int floor_;
  double limit_;
  int fit_ = 0;  // highest quality known to fit
  double fitLog_ = 0;
  int fail_ = 0;  // lowest quality known not to fit
  double failLog_ = 0;
  int prevFail_ = 0;  // the one before it
  double prevFailLog_ = 0;
};

}  // namespace

bool picture_dimensions_allowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kPictureMaxSide && height <= kPictureMaxSide &&
         width * height <= kPictureMaxPixels;
}

NormaliseResult normalise_image(const char* path, int32_t limit) {
  NormaliseResult result;
  int64_t size = size_of(path);
  if (size <= limit) return result;  // also a file that cannot be opened (-1)

  WandPtr wand(NewMagickWand());
  if (!wand || MagickReadImage(wand.get(), path) == MagickFalse) {
    result.outcome = NormaliseOutcome::kUnreadable;
    return result;
  }
  // A picture the library read only in part (it warns of corruption and fills the
  // rest) or without pixels is no picture to put into a package.
  // The coders report it on the image, not on the wand.
  const Image* image = GetImageFromMagickWand(wand.get());
  const ExceptionType warning = image != nullptr ? image->exception.severity : UndefinedException;
  if (warning == CorruptImageWarning || warning >= ErrorException ||
      !picture_dimensions_allowed(static_cast<int64_t>(MagickGetImageWidth(wand.get())),
                                  static_cast<int64_t>(MagickGetImageHeight(wand.get())))) {
    result.outcome = NormaliseOutcome::kUnreadable;
    return result;
  }

  if (MagickGetImageDelay(wand.get()) != 0 && MagickGetNumberImages(wand.get()) != 1) {
    result.outcome = NormaliseOutcome::kAnimated;
    return result;
  }

  MagickText format(MagickGetImageFormat(wand.get()));
  if (MagickGetImageAlphaChannel(wand.get()) != MagickFalse) {
    bool ownBackground =
        format && (std::strcmp(format.get(), "PNG") == 0 || std::strcmp(format.get(), "PSD") == 0);
    if (!ownBackground) {
      PixelWandPtr white(NewPixelWand());
      PixelSetColor(white.get(), "#FFFFFF");
      MagickSetImageBackgroundColor(wand.get(), white.get());
    }
    MagickSetImageAlphaChannel(wand.get(), RemoveAlphaChannel);
  }

  MagickSetImageCompression(wand.get(), JPEGCompression);

  const int storedQuality = static_cast<int>(MagickGetImageCompressionQuality(wand.get()));
  int quality = storedQuality;
  if (quality == 0) {
    quality = 95;
  } else {
    quality -= 2;
    if (quality <= 50) {
      result.outcome = NormaliseOutcome::kQualityFloor;
      return result;
    }
  }

  // The qualities tried run from the start down by 2 while above 50; the one written
  // is the highest of them whose encoding fits. Encodings get smaller as the quality
  // falls, so that quality is found by search rather than by trying each in turn:
  // estimate where the limit lies from the sizes seen so far, encode there, and narrow
  // the range between the highest quality known to fit and the lowest known not to.
  const int start = quality;
  const int floorQuality = start - 2 * ((start - 51) / 2);
  QualitySearch search(start, floorQuality, limit);
  MagickBlob best;
  size_t bestLength = 0;
  const bool isJpeg = format && std::strcmp(format.get(), "JPEG") == 0;
  MagickSetImageFormat(wand.get(), "JPEG");
  for (int q = search.first(isJpeg ? storedQuality : 0, size); q != 0; q = search.next()) {
    MagickSetImageCompressionQuality(wand.get(), static_cast<size_t>(q));
    size_t length = 0;
    MagickBlob blob(MagickGetImageBlob(wand.get(), &length));
    ++result.encodings;
    if (!blob) {
      // Treated as too large, as the one-by-one search did.
      search.record(q, SIZE_MAX);
      continue;
    }
    if (search.record(q, length)) {
      best = std::move(blob);
      bestLength = length;
    }
  }
  if (!best) {
    result.outcome = NormaliseOutcome::kTooLarge;
    return result;
  }
  // The bytes measured are the bytes written: the file is a JPEG whatever its name.
  if (replace_file(path, best.get(), bestLength)) {
    result.outcome = NormaliseOutcome::kWritten;
    result.quality = search.fitting();
  } else {
    result.outcome = NormaliseOutcome::kWriteFailed;
  }
  return result;
}

void image_library_start(const std::string& programFolder) {
  static std::once_flag once;
  std::call_once(once, [&programFolder] {
    std::string coders = programFolder + "/modules/coders";
    std::string filters = programFolder + "/modules/filters";
    struct stat st;
    if (!programFolder.empty() && ::stat(coders.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::stat(filters.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::setenv("MAGICK_CODER_MODULE_PATH", coders.c_str(), 1);
      ::setenv("MAGICK_CODER_FILTER_PATH", filters.c_str(), 1);
      ::setenv("MAGICK_CONFIGURE_PATH", programFolder.c_str(), 1);
    }
    // A picture's pixels and its encodings take megabytes each time, freed right after.
    // Served from the heap and kept there rather than mapped afresh for each, they are
    // not zeroed page by page again: a sixth of the job's time on large pictures.
    mallopt(M_MMAP_THRESHOLD, kReusedBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kReusedBlockBytes);
    MagickWandGenesis();
    // One picture is worked on by one thread: the package job shrinks several
    // pictures at once, one per core, and the library's own threads would only
    // compete with them.
    SetMagickResourceLimit(ThreadResource, 1);
    // The program's own ceiling, whatever the system's policy allows: a picture
    // wider or higher is refused before its pixels are read.
    SetMagickResourceLimit(WidthResource, static_cast<MagickSizeType>(kPictureMaxSide));
    SetMagickResourceLimit(HeightResource, static_cast<MagickSizeType>(kPictureMaxSide));
  });
}

}  // namespace zuzi
