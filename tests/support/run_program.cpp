/*
 * Forks and runs a program with its standard streams on pipes, then feeds and drains them in one
 * poll loop so that a full pipe on one stream does not block the others. The loop ends when both
 * output streams have closed, the time-out passes or poll fails; the child is then reaped and its
 * status stored. A failure before or in fork returns with started false.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace zuzi::test {
std::string bin_path(const std::string& name) { return std::string(ZUZI_BIN_DIR) + "/" + name; }

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    // An empty PATH entry is skipped, not taken as the current folder.
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const ProgramOptions& options) {
  ProgramResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies on 0,
  // 1 and 2 stay open. An inherited write end of inPipe would keep the program from seeing the end
  // of its own input.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> argStore;
  argStore.push_back(path);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only once argStore is complete, because growing it could move the
  // strings.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A program under test never reads the settings of the person running the tests.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      if (options.env.count(name) == 0) setenv(name, "/nonexistent/zuzi-test-config", 1);
    }
    for (const auto& [name, value] : options.env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // Ignored signals stay ignored across exec, and a ScriptedServer in the test process ignores
    // SIGPIPE.
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execv(path.c_str(), argv.data());
    // Reached only when execv failed: started is still true and the exit code is 127.
    _exit(127);
  }
  result.started = true;
  // While the parent held its copies of the write ends, outFd and errFd would never reach end of
  // file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  int inFd = inPipe[1];
  size_t written = 0;
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A write then takes what fits in the pipe instead of stalling the loop while output waits to
    // be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  size_t errSeen = 0;
  const auto deadline = std::chrono::steady_clock::now() + options.safetyTimeout;

  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    int rc = poll(fds, n, static_cast<int>(left.count()));
    // After EINTR the revents are still the zeros set above, so nothing is handled and poll runs
    // again with the time left.
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == inFd) {
        ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fds[k].fd, buffer, sizeof buffer);
      if (r <= 0) {
        close(fds[k].fd);
        (fds[k].fd == outFd ? outFd : errFd) = -1;
        continue;
      }
      (fds[k].fd == outFd ? result.out : result.err).append(buffer, static_cast<size_t>(r));
    }
    // Comparing sizes skips the call in rounds that brought only standard output.
    if (options.onStderr && result.err.size() != errSeen) {
      errSeen = result.err.size();
      options.onStderr(static_cast<int>(pid), result.err);
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by the kill above has SIGKILL in signal and keeps exitCode at -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace zuzi::test
