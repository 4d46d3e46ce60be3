// The desktop program's start-up and run: the core start-up with its refusals shown
// in boxes without owner, the main window, the start-up thread (title and remote
// configuration), the desktop launcher offer, and the event loop.
#pragma once

#include <string>

#include "core/process.h"
#include "startup/startup.h"

namespace zuzi {

class MainWindow;
class QtFrontend;

// The whole program; returns only through end_program.
[[noreturn]] void run_desktop_program(int argc, char** argv);

// Shows a refusal of core_startup (a box without owner: caption "提示" for the archive
// and converter refusals, which then open unpackHelpUrl; "错误" otherwise) and ends the
// program with -1 through gui_end_program. Nothing for kStartupOk.
void report_startup_refusal(StartupResult result, const std::string& errorUtf8);

// The start-up thread's work: the window title "Zovovoduvadurova(V3.5)", then the remote
// configuration, whose unreachable-service and forced-update outcomes end the program
// (-1 and 0). Runs on any thread.
void startup_thread_main(MainWindow* window);

// Offers the desktop launcher unless it exists or "不用再提示" was answered before.
// Yes creates it; "不用再提示" writes the marker; "否(&N)" does nothing.
void offer_desktop_shortcut(MainWindow* window, QtFrontend* frontend);

// The main window's client size and position as the layout was designed.
void place_main_window(MainWindow* window);

}  // namespace zuzi
