#include <cstdio>

#include "cli/commands.h"

namespace zuzi::cli {

int cmd_pack(const Args&) {
  std::fputs("zuzi-cli: 'pack' is not available in this build\n", stderr);
  return 2;
}

}  // namespace zuzi::cli
