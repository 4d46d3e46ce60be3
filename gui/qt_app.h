// The desktop program's start-up and run: the core start-up with its refusals shown
// in boxes without owner, the main window, the start-up thread (title and remote
// configuration), the desktop launcher offer, and the event loop.
#pragma once

#include <functional>
#include <string>

#include "core/frontend.h"
#include "core/process.h"
#include "startup/startup.h"
#include "util/ptr_list.h"

namespace zuzi {

class Desktop;
class MainWindow;
class QtFrontend;

// The whole program on the desktop given; returns only through end_program.
[[noreturn]] void run_desktop_program(int argc, char** argv, Desktop& desktop);

// Shows a refusal of core_startup (a box without owner: caption "提示" for the archive
// and converter refusals, which then open unpackHelpUrl; "错误" otherwise) and ends the
// program with -1 through the desktop. Nothing for kStartupOk.
void report_startup_refusal(StartupResult result, const std::string& errorUtf8, Desktop& desktop);

// The start-up thread's work: the window title "Zovovoduvadurova(V3.5)", then the remote
// configuration, whose unreachable-service and forced-update outcomes end the program
// (-1 and 0) through the window's desktop. Runs on any thread.
void startup_thread_main(MainWindow* window);

// Offers the desktop launcher unless it exists or "不用再提示" was answered before.
// Yes creates it; "不用再提示" writes the marker; "否(&N)" does nothing.
void offer_desktop_shortcut(MainWindow* window, QtFrontend* frontend);

// Makes the main window's "添加宝贝" and "添加宝贝分类" buttons open their dialogs. The
// category dialog first needs the crawler configuration; each dialog is made on its
// first opening (a child of the window, which receives its boxes and the loading
// worker's notifications) and kept. starter starts the item loading worker for the
// dialog named; empty: the worker on a detached thread.
using LoadingWorkerStarter = std::function<bool(PtrList* ids, Owner dialog)>;
void install_dialogs(MainWindow* window, QtFrontend* frontend, LoadingWorkerStarter starter = {});

}  // namespace zuzi
