#include <cstdio>

#include "cli/commands.h"

namespace zuzi::cli {

int cmd_fetch(const Args&) {
  std::fputs("zuzi-cli: 'fetch' is not available in this build\n", stderr);
  return 2;
}

int cmd_fetch_image(const Args&) {
  std::fputs("zuzi-cli: 'fetch-image' is not available in this build\n", stderr);
  return 2;
}
}  // namespace zuzi::cli
