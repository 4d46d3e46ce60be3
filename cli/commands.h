// zuzi-cli subcommands. Each takes the arguments after its name and returns the
// exit status: 0 done, 1 ran but produced nothing usable, 2 bad usage or input,
// 255 fatal, 130 a second Ctrl+C.
#pragma once

#include <string>
#include <vector>

namespace zuzi::cli {

using Args = std::vector<std::string>;

int cmd_fetch(const Args& args);
int cmd_fetch_image(const Args& args);
int cmd_load(const Args& args);
int cmd_crawl(const Args& args);
int cmd_pack(const Args& args);
int cmd_relocate(const Args& args);
int cmd_check(const Args& args);

// The value of a result line ("error=..."): backslash as \\, newline as \n, carriage
// return as \r, and every byte that is not part of valid UTF-8 as \xHH.
std::string escape_result_text(const std::string& text);

}  // namespace zuzi::cli
