#include "package/image_normalise.h"

#include <sys/stat.h>
#include <wand/MagickWand.h>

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

// Size in bytes, or -1 when the path is not a readable regular file.
int64_t size_of(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Replaces path by the given bytes: written to a sibling file first and renamed over
// the original, so that a failed write leaves the downloaded file as it was.
bool replace_file(const char* path, const unsigned char* data, size_t length) {
  ReplacingFile file;
  return file.open(path) && file.write_all(data, length) && file.commit();
}

}  // namespace

NormaliseResult normalise_image(const char* path, int32_t limit) {
  NormaliseResult result;
  int64_t size = size_of(path);
  if (size <= limit) return result;  // also a file that cannot be opened (-1)

  WandPtr wand(NewMagickWand());
  if (!wand || MagickReadImage(wand.get(), path) == MagickFalse) {
    result.outcome = NormaliseOutcome::kUnreadable;
    return result;
  }

  if (MagickGetImageDelay(wand.get()) != 0 && MagickGetNumberImages(wand.get()) != 1) {
    result.outcome = NormaliseOutcome::kAnimated;
    return result;
  }

  if (MagickGetImageAlphaChannel(wand.get()) != MagickFalse) {
    MagickText format(MagickGetImageFormat(wand.get()));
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

  int quality = static_cast<int>(MagickGetImageCompressionQuality(wand.get()));
  if (quality == 0) {
    quality = 95;
  } else {
    quality -= 2;
    if (quality <= 50) {
      result.outcome = NormaliseOutcome::kQualityFloor;
      return result;
    }
  }

  for (;;) {
    MagickSetImageCompressionQuality(wand.get(), static_cast<size_t>(quality));
    MagickSetImageFormat(wand.get(), "JPEG");
    size_t length = 0;
    MagickBlob blob(MagickGetImageBlob(wand.get(), &length));
    ++result.encodings;
    if (blob && length <= static_cast<size_t>(limit)) {
      // The bytes measured are the bytes written: the file is a JPEG whatever its name.
      if (replace_file(path, blob.get(), length)) {
        result.outcome = NormaliseOutcome::kWritten;
        result.quality = quality;
      } else {
        result.outcome = NormaliseOutcome::kWriteFailed;
      }
      return result;
    }
    quality -= 2;
    if (quality <= 50) {
      result.outcome = NormaliseOutcome::kTooLarge;
      return result;
    }
  }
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
    MagickWandGenesis();
  });
}

}  // namespace zuzi
