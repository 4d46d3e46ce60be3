#include "core/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/frontend.h"
#include "util/files.h"
#include "util/text.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

// mkdir -p; true when the folder exists afterwards.
bool make_folders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!make_folders(path.substr(0, slash))) return false;
  }
  if (mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string program_folder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    if (getcwd(path, sizeof path) == nullptr) return ".";
    return path;
  }
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return path;
  if (slash == path) return "/";
  *slash = '\0';
  return path;
}

std::string installed_data_folder() {
  const std::filesystem::path program(program_folder());
  const std::string shared = (program.parent_path() / "share" / "zuzi").lexically_normal();
  return is_directory(shared.c_str()) ? shared : std::string();
}

std::string state_folder() {
  std::string home = env_text("ZUZI_HOME");
  if (!home.empty()) {
    make_folders(home);
    return home;
  }
  // An installed program keeps its state with the user even where it could write
  // beside itself (root and /usr/bin); a build or portable folder keeps it there.
  std::string program = program_folder();
  if (installed_data_folder().empty() && access(program.c_str(), W_OK) == 0) return program;
  std::string folder = xdg_data_home() + "/zuzi";
  make_folders(folder);
  return folder;
}

namespace {
std::atomic<void (*)()> g_endFlush{nullptr};
}  // namespace

void set_end_program_flush(void (*flush)()) { g_endFlush.store(flush); }

void end_program(int code) {
  // What a worker posted to the window is shown (or written out) before the end.
  if (Frontend* f = frontend()) f->drain();
  if (void (*flush)() = g_endFlush.load()) flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace zuzi
