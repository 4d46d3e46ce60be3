// Runs a program of build/bin (or any path) to its end for a test: arguments, extra
// environment values, standard input; collects standard output, standard error and
// the exit status.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zuzi::test {

struct ProgramResult {
  bool started = false;
  int exitCode = -1;      // 0..255 when it exited
  int signal = 0;         // the signal that ended it, else 0
  bool timedOut = false;  // killed after the safety time-out
  std::string out;
  std::string err;
};

struct ProgramOptions {
  // Set (or, with an empty value, removed). XDG_CONFIG_HOME and XDG_CONFIG_DIRS name a
  // folder that does not exist unless given here.
  std::map<std::string, std::string> env;
  std::string input;  // written to its standard input, then closed
  std::chrono::seconds safetyTimeout{120};
  // Called after each piece of standard error arrived, with the program's process id
  // and everything it wrote there so far (e.g. to send it a signal at a given point).
  std::function<void(int pid, const std::string& errSoFar)> onStderr;
};

// path + args: args do not include the program name.
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const ProgramOptions& options = {});

// ZUZI_BIN_DIR "/" name
std::string bin_path(const std::string& name);

// The path of a program found in PATH (run_program does not search), else the name.
std::string find_in_path(const std::string& name);

}  // namespace zuzi::test
