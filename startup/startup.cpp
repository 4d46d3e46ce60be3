#include "startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/frontend.h"
#include "core/process.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "package/image_normalise.h"
#include "package/import_folder.h"
#include "package/listing_rules.h"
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

}  // namespace

StartupResult core_startup(const std::string& configPath, std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  error->clear();

  // Settings first: every later step may read them.
  const std::string folder = program_folder();
  Settings loaded = default_settings();
  const std::string settingsPath = settings_file_path(configPath, folder);
  std::vector<std::string> warnings;
  settings_set_import_folder_check([](const std::string& value, std::string* problem) {
    ImportFolder parsed;
    return parse_import_folder(value, &parsed, problem);
  });
  if (!settings_load(settingsPath, &loaded, error, &warnings)) return kStartupBadSettings;
  settings_install(loaded, settingsPath);
  if (!listing_rules_install_from_settings(error)) return kStartupBadSettings;
  // Unknown keys are named on standard error; the window logs them too once it exists.
  for (const std::string& w : warnings) std::fprintf(stderr, "zuzi: %s\n", w.c_str());
  settings_set_warnings(std::move(warnings));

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

}  // namespace zuzi
