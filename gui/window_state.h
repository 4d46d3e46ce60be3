// What the desktop program remembers of its windows from one run to the next, in
// window.ini in the state folder (never in the settings file): the main window's size,
// position and maximised state, the item list's column widths, the folder each file
// dialog was last left in, and the package last made or moved.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace zuzi {

class MainWindow;

// The file itself.
QString window_state_path();

// Gives the main window the size, position, maximised state and column widths it had
// when last seen, then keeps them up to date in the file while it changes. The position
// only where the program may place its window (X11) and only when it lies on a screen;
// else the window opens in the middle. True when the window should show maximised.
bool restore_main_window_state(MainWindow* window);
// Writes the window's state now.
void save_main_window_state(MainWindow* window);

// The folder the file dialog titled so was last left in; empty when none or gone.
QString remembered_folder(const QString& dialogTitle);
// Remembers the folder of file for the file dialog titled so.
void remember_folder(const QString& dialogTitle, const QString& file);

// The package (its CSV) last made or moved; empty when none or no longer there.
std::string last_package();
void remember_package(const std::string& csvPath);

}  // namespace zuzi
