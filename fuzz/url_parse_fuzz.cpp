#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuzi::fuzz::Text text(data, size);
  zuzi::ParsedUrl url;
  if (zuzi::url_parse(text.get(), &url) == 1) {
    // The path begins with '/', the host holds neither '/' nor ':', and both are parts of the
    // address.
    if (url.path[0] != '/') std::abort();
    if (std::strchr(url.host, '/') != nullptr || std::strchr(url.host, ':') != nullptr)
      std::abort();
    if (std::strstr(text.get(), url.path) == nullptr) std::abort();
    if (std::strstr(text.get(), url.host) == nullptr) std::abort();
  } else if (url.host != nullptr || url.path != nullptr) {
    std::abort();
  }
  zuzi::url_release(&url);
  zuzi::url_release(&url);
  return 0;
}
