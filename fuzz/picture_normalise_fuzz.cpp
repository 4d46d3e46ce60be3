// Pictures come from any image host: whatever passes the download's signature check
// (JPEG, PNG, GIF or BMP by its first two bytes) is handed to the image library to be
// brought under the size limit. The input is such a download; others are left out.
// The library's resource limits are set first, so that a picture claiming huge sizes
// is refused instead of exhausting the machine. No time limit: the library counts it
// from its start and ends the whole process once it has passed.
#include <unistd.h>
#include <wand/MagickWand.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/image_normalise.h"

namespace {

bool passes_signature(const uint8_t* data, size_t size) {
  if (size < 2) return false;
  const unsigned b0 = data[0], b1 = data[1];
  return (b0 == 0xFF && b1 == 0xD8) || (b0 == 0x89 && b1 == 0x50) || (b0 == 0x47 && b1 == 0x49) ||
         (b0 == 0x42 && b1 == 0x4D);
}

const std::string& picture_path() {
  static const std::string path = [] {
    zuzi::image_library_start("");
    MagickSetResourceLimit(WidthResource, 4096);
    MagickSetResourceLimit(HeightResource, 4096);
    MagickSetResourceLimit(AreaResource, 16ull << 20);
    MagickSetResourceLimit(MemoryResource, 256ull << 20);
    MagickSetResourceLimit(MapResource, 256ull << 20);
    MagickSetResourceLimit(DiskResource, 0);
    MagickSetResourceLimit(ListLengthResource, 32);
    MagickSetResourceLimit(ThreadResource, 1);
    static char pattern[] = "/tmp/zuzi-fuzz-picture-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(pattern, ec);
    });
    return std::string(pattern) + "/picture.jpg";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!passes_signature(data, size)) return -1;  // never downloaded: not kept in the corpus
  const std::string& path = picture_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A limit just below the download, so that every input is read and re-encoded.
  const auto limit = static_cast<int32_t>(size - 1);
  const zuzi::NormaliseResult result = zuzi::normalise_image(path.c_str(), limit);
  if (result.outcome == zuzi::NormaliseOutcome::kWritten) {
    std::error_code ec;
    const auto written = std::filesystem::file_size(path, ec);
    if (ec || written > static_cast<uintmax_t>(limit)) std::abort();
  }
  return 0;
}
