#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/frontend.h"
#include "app/settings.h"
#include "items/cache_store.h"
#include "package/image_normalise.h"
#include "util/digest.h"
#include "util/files.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/text.h"
#include "util/tls.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

const char kInArchiveText[] =
    "请先对Zovovoduvadurova压缩包进行解压缩后再启动软件。\n\n"
    "点击[确定]按钮，查看正确的解压缩方式。";
const char kNoConvertersText[] =
    "找不到 libiconv-2.dll 文件，可能是没有对下载的软件进行正确的解压缩。\n\n"
    "点击[确定]按钮，查看正确的解压缩方式。";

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

StartupResult core_startup(const std::string& configPath, std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  error->clear();

  // Settings first: every later step may read them.
  const std::string folder = program_folder();
  Settings loaded = default_settings();
  const std::string settingsPath = settings_file_path(configPath, folder);
  if (!settings_load(settingsPath, &loaded, error)) return kStartupBadSettings;
  settings_install(loaded, settingsPath);

  // Started from inside an archive viewer's temporary folder.
  if (folder.find('$') != std::string::npos && folder.find("/Temp/") != std::string::npos) {
    *error = kInArchiveText;
    return kStartupInArchive;
  }

  if (!converters_available()) {
    *error = kNoConvertersText;
    return kStartupNoConverters;
  }

  // A peer that closes must never end the process (TLS writes do not pass MSG_NOSIGNAL).
  std::signal(SIGPIPE, SIG_IGN);

  // The image library: its coder modules beside the program when shipped there,
  // else the system installation.
  image_library_start(folder);

  socket_pool_init();
  if (!tls_init(error)) return kStartupBadSettings;
  ssl_socket_pool_init();

  // The item cache. A new file that cannot be made is fatal; an existing file that
  // cannot be opened is reported and the program runs without a cache.
  std::string cacheMessage;
  switch (cache_open(state_folder(), &cacheMessage)) {
    case CacheOpenStatus::kOpened:
      break;
    case CacheOpenStatus::kFatal:
      *error = cacheMessage;
      return kStartupFatal;
    case CacheOpenStatus::kNoCache:
      if (Frontend* f = frontend()) {
        f->message_box(Owner::kNone, cacheMessage, "错误", MsgButtons::kOk, MsgIcon::kError);
      } else {
        std::fprintf(stderr, "%s\n", cacheMessage.c_str());
      }
      break;
  }

  random_seed();
  return kStartupOk;
}

namespace {
std::atomic<void (*)()> g_endFlush{nullptr};
}  // namespace

void set_end_program_flush(void (*flush)()) { g_endFlush.store(flush); }

void end_program(int code) {
  if (void (*flush)() = g_endFlush.load()) flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace zuzi
