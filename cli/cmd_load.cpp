// zuzi-cli load: pasted item addresses to listed items, through the cache and the
// item-data service, as the item address dialog does.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "cli/console_frontend.h"
#include "core/frontend.h"
#include "core/item_row.h"
#include "core/job_state.h"
#include "core/process.h"
#include "intake/item_ids.h"
#include "items/item_loading_worker.h"
#include "startup/startup.h"
#include "util/fetch_cancel.h"
#include "util/text.h"

namespace zuzi::cli {
namespace {

// Reads the addresses, turns them into an id list, lets a worker thread load the items, and prints
// one line per listed row: id, title and price, separated by tabs. The rows come back through the
// console frontend, which also holds the prepared answer to the worker's question and the last
// notification, from which the exit status is taken. The input is read before the core starts, so
// an unreadable file ends the command early.
const char kUsage[] = "usage: zuzi-cli load [--config FILE] [--on-error skip|stop] FILE\n";

// Stops the loading, and the fetch it waits for with it.
void request_stop() {
  loadState.store(2);
  fetch_interrupt();
}

bool read_input(const std::string& name, std::string* text) {
  if (name == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // Tests bad() and not fail(): reaching the end of the input is the normal outcome, and only a
    // real read error counts.
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A tab or line break inside a field would break the line format.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int cmd_load(const Args& args) {
  std::string configPath;
  std::string input;
  bool stopOnError = false;
  bool haveInput = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--config" && i + 1 < args.size()) {
      configPath = args[++i];
    } else if (a == "--on-error" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (v != "skip" && v != "stop") {
        std::fprintf(stderr, "zuzi-cli load: --on-error takes skip or stop, not '%s'\n%s",
                     v.c_str(), kUsage);
        return 2;
      }
      stopOnError = v == "stop";
    } else if (!haveInput && (a == "-" || a.empty() || a[0] != '-')) {
      // An empty argument is accepted as the name, and then fails as a file that cannot be read.
      input = a;
      haveInput = true;
    } else {
      std::fprintf(stderr, "zuzi-cli load: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!haveInput) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  ConsoleFrontend console(stderr);
  // The retry / skip / cancel question: No skips the item, Cancel stops the run.
  console.set_answer(MsgButtons::kYesNoCancel, stopOnError ? MsgAnswer::kCancel : MsgAnswer::kNo);
  set_frontend(&console);
  struct Uninstall {
    ~Uninstall() { set_frontend(nullptr); }
  } uninstall;

  std::string text;
  if (!read_input(input, &text)) {
    std::fprintf(stderr, "zuzi-cli load: cannot read '%s'\n", input.c_str());
    return 2;
  }

  std::string error;
  StartupResult started = core_startup(configPath, &error);
  if (started != kStartupOk) {
    std::fprintf(stderr, "zuzi-cli: %s\n", error.c_str());
    return started == kStartupBadSettings ? 2 : 255;
  }

  PtrList* ids = nullptr;
  std::string message;
  // On success ids holds a list that this function must pass on or free.
  AddCheck check = check_item_addresses(text, &ids, &message);
  if (check != AddCheck::kOk) {
    std::fprintf(stderr, "%s\n", message.empty() ? "zuzi-cli load: no item ids" : message.c_str());
    return 2;
  }

  install_interrupt_handler(request_stop,
                            "\nzuzi-cli: stopping, the item being loaded is left out "
                            "(Ctrl+C again ends at once)\n");
  std::thread worker;
  if (!start_item_loading_worker(ids, Owner::kItemDialog, &worker)) {
    // The worker takes over the list only when it starts; otherwise it still belongs to this
    // function.
    ptr_list_free(ids, 1);
    std::fputs("启动工作线程失败\n", stderr);
    return 255;
  }
  // The rows and the last notification are read only after the worker has ended, so both are
  // final.
  worker.join();
  remove_interrupt_handler();

  std::string out;
  for (const ItemRow& row : console.rows_snapshot()) {
    out += one_line(row.numId);
    out += '\t';
    // Titles and prices are held as GBK and converted first; one_line then replaces any tab or
    // line break with a space, so each row keeps exactly three fields.
    out += one_line(gbk_to_utf8(row.title));
    out += '\t';
    out += one_line(gbk_to_utf8(row.price));
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // A stopped run still prints the rows loaded so far, and only the status 1 tells it from a
  // complete one.
  return console.last_notification() == kNotifyLoadStopped ? 1 : 0;
}

}  // namespace zuzi::cli
