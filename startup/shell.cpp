#include "startup/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Runs the program to its end; its standard output is returned in *out when given.
// The exit status, or -1 when it could not be run.
int run_and_wait(std::vector<std::string> args, std::string* out) {
  std::vector<char*> argv = argv_of(args);
  int pipeFds[2] = {-1, -1};
  if (out != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child < 0) {
    if (out != nullptr) {
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    return -1;
  }
  if (child == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    if (out != nullptr) {
      dup2(pipeFds[1], STDOUT_FILENO);
    } else if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
    }
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (out != nullptr) {
    close(pipeFds[1]);
    char buffer[4096];
    for (;;) {
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) {
        out->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipeFds[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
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
