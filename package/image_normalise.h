// Brings a downloaded picture under a byte limit by re-encoding it as JPEG at
// falling quality, after flattening any transparency. Works in place.
#pragma once

#include <cstdint>
#include <string>

namespace zuzi {

// The limit the package job uses for main and SKU pictures.
constexpr int32_t kPictureByteLimit = 511999;

// The largest picture the program reads: pixels a side, and pixels in all.
constexpr int64_t kPictureMaxSide = 20000;
constexpr int64_t kPictureMaxPixels = 64000000;

// True when a picture of these dimensions is within both limits.
bool picture_dimensions_allowed(int64_t width, int64_t height);

enum class NormaliseOutcome {
  kFits,          // already at most the limit: nothing done
  kUnreadable,    // the image library could not read the file, found it corrupt (also
                  // where it only warned), or read no pixels or too many
  kAnimated,      // several frames with a delay: never re-encoded
  kQualityFloor,  // stored quality already at 52 or below
  kTooLarge,      // no quality above 50 brought it under the limit
  kWriteFailed,   // an encoding fitted but the file could not be replaced
  kWritten,       // replaced by its JPEG encoding
};

struct NormaliseResult {
  NormaliseOutcome outcome = NormaliseOutcome::kFits;
  int encodings = 0;  // JPEG encodings tried
  int quality = 0;    // quality of the encoding written (kWritten only)
};

// path is in the platform encoding (UTF-8). Every outcome leaves either the file as
// it was or its complete JPEG encoding at path; the result is informative only.
NormaliseResult normalise_image(const char* path, int32_t limit);

// Starts the image library once per process (later calls do nothing). When
// programFolder holds modules/coders and modules/filters, the library is pointed at
// them (and at programFolder for its configuration) before it starts; otherwise the
// system installation serves. The library works on each image with one thread.
void image_library_start(const std::string& programFolder);

}  // namespace zuzi
