// Small services of the desktop shell: opening an address in the user's browser, the
// desktop launcher of the program, the about text and the marker that silences the
// launcher offer. No window code here: the desktop program and the tests share it.
#pragma once

#include <string>

namespace zuzi {

// Opens the address in the user's browser without waiting for it: xdg-open, and
// x-www-browser when xdg-open fails. False when no process could be started.
bool open_url_in_browser(const std::string& address);

// The user's desktop folder as `xdg-user-dir DESKTOP` names it (~/桌面 on a Chinese
// desktop), else $HOME/Desktop. Without a trailing '/'.
std::string desktop_folder();

// The desktop launcher of the program: desktop_folder() + "/zuzi.desktop".
std::string desktop_shortcut_path();

// The marker of "不用再提示": no_shortcut.txt in the state folder.
std::string no_shortcut_marker_path();

// Writes a freedesktop launcher (Type=Application) at linkPath that starts target with
// the arguments in workingFolder, with iconPath as its icon, replacing an existing
// file; the file is made executable and marked trusted where the desktop keeps such a
// mark. description becomes the Comment when not empty; showCommand and iconIndex
// have no counterpart in a launcher. Returns 0 on success, a negative value on failure
// (-EINVAL for an empty target or link path or a negative showCommand or iconIndex,
// else the negated errno of the failed write).
int create_shortcut(const std::string& target, const std::string& arguments,
                    const std::string& linkPath, const std::string& description, int showCommand,
                    const std::string& workingFolder, const std::string& iconPath, int iconIndex);

// The icon file of the launcher: program folder + "/zuzi.png", or for an installed
// program PREFIX/share/icons/hicolor/scalable/apps/zuzi.svg.
std::string program_icon_path();

// The about box's text (UTF-8), ending with the maker's web site address.
std::string about_text();

}  // namespace zuzi
