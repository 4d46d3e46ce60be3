// zuzi-cli crawl: the item-page addresses of a shop category, as the category dialog
// collects them with its direct crawl.
#include <atomic>
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_crawl_view.h"
#include "cli/console_frontend.h"
#include "core/frontend.h"
#include "core/process.h"
#include "startup/startup.h"

namespace zuzi::cli {
namespace {

// Checks the arguments, installs a console frontend, starts the core, then hands an id list, a
// view and the stop flag to console_crawl, whose result becomes the exit status. Wrong arguments
// return 2 before anything is installed. The first Ctrl+C only sets g_stop, which the crawl is
// given by address. Local guard objects remove the handler and then the frontend on the way out.
const char kUsage[] = "usage: zuzi-cli crawl [--config FILE] URL\n";

std::atomic<bool> g_stop{false};

// First Ctrl+C, inside the signal handler: only a lock-free store.
void on_first_interrupt() { g_stop.store(true); }

}  // namespace

int cmd_crawl(const Args& args) {
  std::string configPath;
  std::string address;
  bool haveAddress = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // As the last argument, --config has no value; its dash also fails the next test, so it is
    // reported as unexpected.
    if (a == "--config" && i + 1 < args.size()) {
      configPath = args[++i];
    } else if (!haveAddress && !a.empty() && a[0] != '-') {
      address = a;
      haveAddress = true;
    } else {
      std::fprintf(stderr, "zuzi-cli crawl: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!haveAddress) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  ConsoleFrontend console(stderr);
  set_frontend(&console);
  // Declared after console and so destroyed before it: the global pointer is cleared while the
  // frontend still exists.
  struct Uninstall {
    ~Uninstall() { set_frontend(nullptr); }
  } uninstall;

  std::string error;
  StartupResult started = core_startup(configPath, &error);
  if (started != kStartupOk) {
    std::fprintf(stderr, "zuzi-cli: %s\n", error.c_str());
    return started == kStartupBadSettings ? 2 : 255;
  }

  PtrListOwner ids(ptr_list_new(256, 64));
  if (ids.list == nullptr) return 255;
  ConsoleCrawlView view(stderr, stdout);
  install_interrupt_handler(
      on_first_interrupt,
      "\nzuzi-cli: 正在停止，读完当前页后列出已获取的宝贝地址（再按一次 Ctrl+C 立即退出）\n");
  struct HandlerUninstall {
    ~HandlerUninstall() { remove_interrupt_handler(); }
  } uninstallHandler;
  return console_crawl(address, ids.list, &view, &g_stop);
}

}  // namespace zuzi::cli
