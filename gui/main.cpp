// zuzi, the desktop program.
#include <cstdio>
#include <cstring>

#include "core/remote_config.h"
#include "gui/desktop.h"
#include "gui/qt_app.h"

namespace {

const char kUsage[] =
    "usage: zuzi [--help | --version]\n"
    "The desktop program of Zovovoduvadurova: copies Taobao and Tmall items into a Taobao\n"
    "data package. Where its settings and state are: zuzi(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they work without a display.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zuzi %s\n", zuzi::program_version_text().c_str());
    return 0;
  }
  zuzi::run_desktop_program(argc, argv, zuzi::system_desktop());
}
