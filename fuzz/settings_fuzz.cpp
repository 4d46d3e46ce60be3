// The settings file is whatever the user (or a broken editor) left: reading it must
// hold up against any bytes, and either give settings or an error naming the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    static char pattern[] = "/tmp/zuzi-fuzz-settings-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(pattern, ec);
    });
    return std::string(pattern) + "/zuzi.json";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zuzi::Settings settings = zuzi::default_settings();
  std::string error;
  if (zuzi::settings_load(path, &settings, &error)) {
    if (settings.pictureConnections < zuzi::kMinPictureConnections ||
        settings.pictureConnections > zuzi::kMaxPictureConnections)
      std::abort();
    (void)zuzi::expand_template(settings.itemServiceUrl, {{"version", "3.5"}, {"id", "1"}});
  } else if (error.find(path) == std::string::npos) {
    std::abort();
  }
  return 0;
}
