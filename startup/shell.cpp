#include "startup/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/remote_config.h"
#include "core/settings.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts the program detached (a grandchild that init adopts), so that nothing waits
// for it and it leaves no zombie. Only async-signal-safe calls run after fork.
bool spawn_detached(std::vector<std::string> args) {
  std::vector<char*> argv = argv_of(args);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How long a helper program may take; one that takes longer counts as failed.
constexpr int kHelperTimeoutMs = 3000;

// Runs the program to its end, at most kHelperTimeoutMs: past that it is killed with
// whatever it started. Its standard output is returned in *out when given. The exit
// status, or -1 when it could not be run or took too long.
int run_and_wait(std::vector<std::string> args, std::string* out) {
  std::vector<char*> argv = argv_of(args);
  int pipeFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (child == 0) {
    setpgid(0, 0);  // a group of its own, so that a time-out ends its helpers too
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  setpgid(child, child);
  close(pipeFds[1]);
  // The end of the child is awaited through a process descriptor where the kernel has
  // them, else through the end of its output.
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelperTimeoutMs);
  bool outputOpen = true;
  bool exited = false;
  bool timedOut = false;
  char buffer[4096];
  while (!exited && (outputOpen || pidFd >= 0)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{outputOpen ? pipeFds[0] : -1, POLLIN, 0}, {pidFd, POLLIN, 0}};
    const int ready = poll(fds, pidFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (pidFd >= 0 && (fds[1].revents & POLLIN) != 0) exited = true;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) {
        if (out != nullptr) out->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        outputOpen = false;
      }
    }
  }
  if (!timedOut && exited && outputOpen) {
    // What the child wrote before it ended is still in the pipe.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
      if (out != nullptr) out->append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipeFds[0]);
  if (timedOut) kill(-child, SIGKILL);
  // Killed, ended, or (without a process descriptor) its output closed.
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      if (pidFd >= 0) close(pidFd);
      return -1;
    }
  }
  if (pidFd >= 0) close(pidFd);
  if (timedOut) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A value of Exec=: quoted as a launcher's argument, then escaped as a string value.
std::string exec_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A string value of a launcher: line breaks and backslashes escaped.
std::string entry_value(const std::string& text) {
  std::string v;
  for (char c : text) {
    if (c == '\\') {
      v += "\\\\";
    } else if (c == '\n') {
      v += "\\n";
    } else if (c == '\r') {
      v += "\\r";
    } else if (c == '\t') {
      v += "\\t";
    } else {
      v += c;
    }
  }
  return v;
}

}  // namespace

bool open_url_in_browser(const std::string& address) {
  if (address.empty()) return false;
  return spawn_detached(
      {"/bin/sh", "-c", "xdg-open \"$1\" || exec x-www-browser \"$1\"", "sh", address});
}

std::string desktop_folder() {
  std::string out;
  if (run_and_wait({"xdg-user-dir", "DESKTOP"}, &out) == 0) {
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '/')) {
      out.pop_back();
    }
    if (!out.empty() && out[0] == '/') return out;
  }
  return user_home() + "/Desktop";
}

std::string desktop_shortcut_path() { return desktop_folder() + "/zuzi.desktop"; }

std::string no_shortcut_marker_path() { return state_folder() + "/no_shortcut.txt"; }

std::string program_icon_path() {
  // An installed program's icon is in the icon theme's folders, not beside it.
  const std::string installed = installed_data_folder();
  if (!installed.empty()) {
    return (std::filesystem::path(installed).parent_path() / "icons/hicolor/scalable/apps/zuzi.svg")
        .string();
  }
  return program_folder() + "/zuzi.png";
}

int create_shortcut(const std::string& target, const std::string& arguments,
                    const std::string& linkPath, const std::string& description, int showCommand,
                    const std::string& workingFolder, const std::string& iconPath, int iconIndex) {
  if (target.empty() || linkPath.empty() || showCommand < 0 || iconIndex < 0) return -EINVAL;
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zovovoduvadurova\n";
  if (!description.empty()) entry += "Comment=" + entry_value(description) + "\n";
  entry += "Exec=" + exec_quoted(target);
  if (!arguments.empty()) entry += " " + arguments;
  entry += "\n";
  if (!workingFolder.empty()) entry += "Path=" + entry_value(workingFolder) + "\n";
  if (!iconPath.empty()) entry += "Icon=" + entry_value(iconPath) + "\n";
  entry += "Terminal=false\nCategories=Office;\n";

  // Written beside the link and renamed over it, so that a failed write never leaves
  // half a launcher behind.
  const std::string temporary = linkPath + ".part";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return -(errno != 0 ? errno : EIO);
  const bool written = std::fwrite(entry.data(), 1, entry.size(), f) == entry.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    int error = errno != 0 ? errno : EIO;
    std::remove(temporary.c_str());
    return -error;
  }
  if (chmod(temporary.c_str(), 0755) != 0 ||
      std::rename(temporary.c_str(), linkPath.c_str()) != 0) {
    int error = errno != 0 ? errno : EIO;
    std::remove(temporary.c_str());
    return -error;
  }
  // GNOME's file manager starts a launcher on the desktop only when it is marked
  // trusted; elsewhere the mark is harmless. It needs the session's bus.
  if (!env_text("DBUS_SESSION_BUS_ADDRESS").empty()) {
    run_and_wait({"gio", "set", linkPath, "metadata::trusted", "true"}, nullptr);
  }
  return 0;
}

std::string about_text() {
  return "Zovovoduvadurova V" + program_version_text() +
         "\n\n\n复制淘宝、天猫宝贝生成淘宝数据包(CSV)。\n\n"
         "支持下载宝贝主图, 宝贝属性, 规格图片, 宝贝描述, 描述图片, 无线详情等。\n\n\n官网：" +
         settings().siteUrl;
}

}  // namespace zuzi
