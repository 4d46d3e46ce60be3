#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"

namespace {

void usage() {
  std::fputs(
      "usage: zuzi-cli COMMAND [options]\n"
      "commands:\n"
      "  fetch [--config FILE] [--no-keep-alive] [--no-redirect] [--cookie TEXT] [--body FILE] "
      "URL\n"
      "  fetch-image [--config FILE] URL PATH\n"
      "  load [--config FILE] [--on-error skip|stop] FILE\n"
      "  crawl [--config FILE] URL\n"
      "  pack [--config FILE] (--items FILE | --category URL) --out PATH [--no-properties]\n"
      "       [--no-sku-images] [--no-mobile-desc] [--keep-links] [--on-error skip|stop]\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  std::string command = argv[1];
  zuzi::cli::Args args(argv + 2, argv + argc);
  if (command == "fetch") return zuzi::cli::cmd_fetch(args);
  if (command == "fetch-image") return zuzi::cli::cmd_fetch_image(args);
  if (command == "load") return zuzi::cli::cmd_load(args);
  if (command == "crawl") return zuzi::cli::cmd_crawl(args);
  if (command == "pack") return zuzi::cli::cmd_pack(args);
  if (command == "--help" || command == "-h" || command == "help") {
    usage();
    return 0;
  }
  std::fprintf(stderr, "zuzi-cli: unknown command '%s'\n", command.c_str());
  usage();
  return 2;
}
