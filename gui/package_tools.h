// The "数据包" menu of the main window: checking a finished package ("检查数据包…"),
// moving it ("移动数据包…", see package_dialogs.h) and the listing rules ("批量修改宝贝…").
// The rules and messages are those of zuzi-cli check and relocate.
#pragma once

class QAction;
class QMenu;

namespace zuzi {

class MainWindow;

// Adds the menu after the window's existing entries. Its entries are disabled while a
// package job runs.
void install_package_menu(MainWindow* window);

// The menu and its two entries, once installed.
QMenu* package_menu(MainWindow* window);
QAction* check_package_action(MainWindow* window);
QAction* relocate_package_action(MainWindow* window);

// "检查数据包…": asks for a CSV, checks it (for the importFolder setting when one is
// set), writes each finding and the summary to the activity log and says in a box
// whether the package is sound.
void check_package_command(MainWindow* window);


// "批量修改宝贝…": the listing rules dialog with the first selected item as its preview;
// the rules it saves are those the list shows and the package job applies.
void listing_rules_command(MainWindow* window);

// "移动数据包…": the dialog (made once, a child of the window), modal.
void relocate_package_command(MainWindow* window);

}  // namespace zuzi
