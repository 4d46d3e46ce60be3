/*
 * Picks the subcommand from the first argument, passes it the rest and returns its status as the
 * program's own. kUsage is both the full help text and the source from which command_usage cuts a
 * single command's help, so its layout of blanks matters to the code. Help that was asked for goes
 * to standard output with status 0; after a wrong call the full text goes to standard error with
 * status 2.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "core/remote_config.h"

namespace {

// One entry per command: its line starts with two blanks and the command's name, and
// lines that start with more blanks continue it.
const char kUsage[] =
    "usage: zuzi-cli COMMAND [options]\n"
    "       zuzi-cli [COMMAND] --help\n"
    "       zuzi-cli --version\n"
    "commands:\n"
    "  fetch [--config FILE] [--no-keep-alive] [--no-redirect] [--cookie TEXT] [--body FILE] URL\n"
    "  fetch-image [--config FILE] URL PATH\n"
    "  load [--config FILE] [--on-error skip|stop] FILE\n"
    "  crawl [--config FILE] URL\n"
    "  pack [--config FILE] (--items FILE | --category URL) --out PATH [--no-properties]\n"
    "       [--no-sku-images] [--no-mobile-desc] [--keep-links] [--on-error skip|stop]\n"
    "       [--rules FILE] [--import-folder FOLDER]\n"
    "  relocate PACKAGE.csv NEW.csv [--import-folder FOLDER]\n"
    "  check PACKAGE.csv [--import-folder FOLDER] [--config FILE] [--decode]\n";

void usage(std::FILE* stream) { std::fputs(kUsage, stream); }

// "usage: zuzi-cli " and the command's entry of kUsage; empty for an unknown command.
std::string command_usage(const std::string& command) {
  const std::string text = kUsage;
  // The blank after the name keeps "fetch" from matching the "fetch-image" entry.
  const std::string start = "\n  " + command + " ";
  size_t at = text.find(start);
  if (at == std::string::npos) return std::string();
  std::string result = "usage: zuzi-cli " + command + " ";
  size_t line = at + start.size();
  for (;;) {
    size_t end = text.find('\n', line);
    // The + 1 takes the line break along; every line of kUsage ends in one, so the find above
    // succeeds.
    result.append(text, line, end - line + 1);
    line = end + 1;
    // Three blanks mark a continuation, while the next command's line has only two. For pack the
    // padding is 16 + 4 + 1 = 21 blanks, the width of "usage: zuzi-cli pack ".
    if (line >= text.size() || text.compare(line, 3, "   ") != 0) break;
    // A continuation line, aligned under the first option.
    size_t firstNonBlank = text.find_first_not_of(' ', line);
    result.append(std::string(std::strlen("usage: zuzi-cli ") + command.size() + 1, ' '));
    line = firstNonBlank;
  }
  return result;
}

bool asks_for_help(const zuzi::cli::Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  std::string command = argv[1];
  // Relies on the argc check above; with argc == 2 the range is empty.
  zuzi::cli::Args args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    usage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("zuzi-cli %0.1f\n", zuzi::PROGRAM_VERSION);
    return 0;
  }
  // Help is answered before the command sees its arguments, wherever among them it was asked for.
  const std::string commandUsage = command_usage(command);
  if (!commandUsage.empty() && asks_for_help(args)) {
    std::fputs(commandUsage.c_str(), stdout);
    return 0;
  }
  if (command == "fetch") return zuzi::cli::cmd_fetch(args);
  if (command == "fetch-image") return zuzi::cli::cmd_fetch_image(args);
  if (command == "load") return zuzi::cli::cmd_load(args);
  if (command == "crawl") return zuzi::cli::cmd_crawl(args);
  if (command == "pack") return zuzi::cli::cmd_pack(args);
  if (command == "relocate") return zuzi::cli::cmd_relocate(args);
  if (command == "check") return zuzi::cli::cmd_check(args);
  std::fprintf(stderr, "zuzi-cli: unknown command '%s'\n", command.c_str());
  usage(stderr);
  return 2;
}
