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
int cmd_pack(const Args& args);

}  // namespace zuzi::cli
