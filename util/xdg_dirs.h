// The freedesktop base folders of the user: where settings and data of an installed
// program go. Read from the environment on every call.
#pragma once

#include <string>
#include <vector>

namespace zuzi {

// The value of an environment variable; empty when it is not set.
std::string env_text(const char* name);

// $HOME, else the home folder of the user's account, else "/tmp".
std::string user_home();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string xdg_config_home();

// The absolute entries of $XDG_CONFIG_DIRS (separated by ':'), most important first;
// /etc/xdg when the variable is unset or holds no absolute entry.
std::vector<std::string> xdg_config_dirs();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string xdg_data_home();

}  // namespace zuzi
