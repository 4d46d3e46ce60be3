// Where the program and its state live, and the one way to end the process.
#pragma once

#include <string>

namespace zuzi {

// Folder of the running executable (/proc/self/exe), without a trailing '/'
// except for the root. Falls back to the current directory when unreadable.
std::string program_folder();

// The shared data folder of an installed program: PREFIX/share/zuzi for a program in
// PREFIX/bin, when that folder exists; else empty (a build folder or a portable folder).
std::string installed_data_folder();

// Where state lives (sql.db, markers, the browser profile): $ZUZI_HOME when set, else
// $XDG_DATA_HOME/zuzi (~/.local/share/zuzi) for an installed program, else the program
// folder when writable, else $XDG_DATA_HOME/zuzi again. The folder is created when
// missing. Computed on every call.
std::string state_folder();

// Flushes standard output and standard error and ends the process at once (_exit),
// from any thread; nothing else is flushed or closed. -1 reaches the shell as 255.
[[noreturn]] void end_program(int code);

// A routine end_program runs first, from whichever thread ends the process (the browser
// profile's cookies are written out there); null for none. It must not block on the GUI
// thread.
void set_end_program_flush(void (*flush)());

}  // namespace zuzi
