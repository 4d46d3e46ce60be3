#include <cstdio>

#include "cli/commands.h"

namespace zuzi::cli {

int cmd_load(const Args&) {
  std::fputs("zuzi-cli: 'load' is not available in this build\n", stderr);
  return 2;
}

}  // namespace zuzi::cli
