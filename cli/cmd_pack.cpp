// zuzi-cli pack: the remote configuration, the items of a file or of a category crawl,
// then the package job.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "cli/console_crawl_view.h"
#include "cli/console_frontend.h"
#include "core/frontend.h"
#include "core/import_folder.h"
#include "core/job_state.h"
#include "core/process.h"
#include "core/remote_config.h"
#include "core/settings.h"
#include "intake/item_ids.h"
#include "items/item_loading_worker.h"
#include "package/download_worker.h"
#include "package/listing_rules.h"
#include "startup/startup.h"
#include "util/fetch_cancel.h"
#include "util/log.h"

namespace zuzi::cli {
namespace {

std::atomic<int> g_interrupted{0};
std::atomic<int> g_jobPhase{0};  // 0 loading the items, 1 the package job
// During the package job: the end of a pipe that the first interrupt writes to, so that
// the main thread wakes the job (a signal handler cannot); -1 otherwise.
std::atomic<int> g_wakeFd{-1};

// First Ctrl+C: while the items load, stop loading; during the package job, a stop that
// keeps a package of the items done, made by the main thread, which the handler wakes.
// Runs in the signal handler, so it only stores to lock-free atomics and writes a byte.
void on_first_interrupt() {
  g_interrupted.store(1);
  if (g_jobPhase.load() == 0) {
    loadState.store(2);
    fetch_interrupt();
    return;
  }
  const int fd = g_wakeFd.load();
  if (fd >= 0) {
    const char interrupt = 'i';
    [[maybe_unused]] ssize_t written = ::write(fd, &interrupt, 1);
  }
}

// Runs the package job on a thread of its own and waits for it; an interrupt meanwhile
// stops the job, which may be waiting for a picture and wakes at once.
DownloadJobResult run_job_stopping_on_interrupt(const PackageJobRequest& request,
                                                PackageJobEvents* events) {
  int fds[2];
  const bool piped = ::pipe(fds) == 0;
  DownloadJobResult result;
  if (!piped) {
    std::thread worker([&] { result = download_job_run(request, events); });
    worker.join();
    return result;
  }
  g_wakeFd.store(fds[1]);
  std::thread worker([&result, &request, events, end = fds[1]] {
    result = download_job_run(request, events);
    const char done = 'e';
    [[maybe_unused]] ssize_t written = ::write(end, &done, 1);
  });
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(fds[0], &byte, 1);
    if (n == 1 && byte == 'i') {
      package_job_stop(StopChoice::kKeepPackage);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // the job has ended
  }
  worker.join();
  g_wakeFd.store(-1);
  ::close(fds[0]);
  ::close(fds[1]);
  return result;
}

bool read_file(const std::string& name, std::string* text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

struct PackOptions {
  std::string config;
  std::string items;
  std::string category;
  std::string out;
  std::string rules;
  bool properties = true;
  bool skuImages = true;
  bool mobileDesc = true;
  bool removeLinks = true;
  std::string onError = "skip";
  bool hasImportFolder = false;
  std::string importFolder;
};

void pack_usage() {
  std::fputs(
      "usage: zuzi-cli pack [--config FILE] (--items FILE | --category URL) --out PATH\n"
      "       [--no-properties] [--no-sku-images] [--no-mobile-desc] [--keep-links]\n"
      "       [--on-error skip|stop] [--rules FILE] [--import-folder FOLDER]\n",
      stderr);
}

bool parse_options(const Args& args, PackOptions* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= args.size()) return false;
      *target = args[++i];
      return true;
    };
    if (a == "--config") {
      if (!value(&o->config)) return false;
    } else if (a == "--items") {
      if (!value(&o->items)) return false;
    } else if (a == "--category") {
      if (!value(&o->category)) return false;
    } else if (a == "--out") {
      if (!value(&o->out)) return false;
    } else if (a == "--rules") {
      if (!value(&o->rules)) return false;
    } else if (a == "--on-error") {
      if (!value(&o->onError)) return false;
      if (o->onError != "skip" && o->onError != "stop") return false;
    } else if (a == "--import-folder") {
      if (!value(&o->importFolder)) return false;
      o->hasImportFolder = true;
    } else if (a == "--no-properties") {
      o->properties = false;
    } else if (a == "--no-sku-images") {
      o->skuImages = false;
    } else if (a == "--no-mobile-desc") {
      o->mobileDesc = false;
    } else if (a == "--keep-links") {
      o->removeLinks = false;
    } else {
      std::fprintf(stderr, "zuzi-cli pack: unknown option '%s'\n", a.c_str());
      return false;
    }
  }
  // Items come from a file or from a category crawl, never both.
  return o->items.empty() != o->category.empty() && !o->out.empty();
}

// The console frontend of the package job, and its view of the job's events. On a
// terminal the log lines make way for a progress line (items done, pictures, elapsed
// time); elsewhere they are written as they come. The job's closing message is written
// with its counts; nothing answers it. An interrupt that arrives before the job could
// be stopped stops it as it starts.
class PackFrontend : public ConsoleFrontend {
 public:
  explicit PackFrontend(bool progressLine)
      : progressLine_(progressLine), start_(std::chrono::steady_clock::now()) {}

  void log_line(std::string_view textUtf8) override {
    if (!progressLine_ || !jobStarted_.load()) {
      ConsoleFrontend::log_line(textUtf8);
      return;
    }
    // The progress line stands for the per-picture and per-item lines; anything else
    // (failed pictures, the end of the job) is written above it.
    if (!textUtf8.starts_with("正在下载第:") &&
        textUtf8.find("个宝贝 下载完成！") == std::string_view::npos) {
      end_line();
      ConsoleFrontend::log_line(textUtf8);
    }
    draw();
  }

  MsgAnswer message_box(Owner owner, std::string_view textUtf8, std::string_view captionUtf8,
                        MsgButtons buttons, MsgIcon icon) override {
    end_line();
    return ConsoleFrontend::message_box(owner, textUtf8, captionUtf8, buttons, icon);
  }

  // --- the job's events (PackJobView) ---
  void job_started(int items) {
    total_.store(items);
    jobStarted_.store(true);
    // An interrupt that came before the job could be stopped.
    if (g_interrupted.load() != 0) package_job_stop(StopChoice::kKeepPackage);
  }

  void picture_started() { pictures_.fetch_add(1); }

  void item_ended(const ItemReport& report) {
    done_.store(report.index + 1);
    if (progressLine_) draw();
  }

  void job_ended(const DownloadJobResult& result) {
    const JobEndMessage m = package_job_end_message(result);
    end_line();
    if (m.show) {
      std::string text = m.text;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      std::fprintf(stderr, "[%s] %s\n", m.caption.c_str(), text.c_str());
      std::fflush(stderr);
    }
  }

  // Ends the progress line so that what follows starts on a line of its own.
  void end_line() {
    if (drawn_.exchange(false)) std::fputs("\n", stderr);
  }

 private:
  void draw() {
    const int total = total_.load();
    const int done = done_.load();
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count());
    constexpr int kWidth = 30;
    int filled = total > 0 ? done * kWidth / total : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r\x1b[K[%s] %d/%d 个宝贝  %d 张图片  %02ld:%02ld:%02ld", bar.c_str(),
                 done, total, pictures_.load(), seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::fflush(stderr);
    drawn_.store(true);
  }

  const bool progressLine_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> jobStarted_{false};
  std::atomic<bool> drawn_{false};
  std::atomic<int> total_{0};
  std::atomic<int> done_{0};
  std::atomic<int> pictures_{0};
};

class PackJobView : public PackageJobEvents {
 public:
  explicit PackJobView(PackFrontend& fe) : fe_(fe) {}
  void job_started(int items) override { fe_.job_started(items); }
  void picture_progress(int, ImageKind, int, int) override { fe_.picture_started(); }
  void item_ended(const ItemReport& report) override { fe_.item_ended(report); }
  void job_ended(const DownloadJobResult& result) override { fe_.job_ended(result); }

 private:
  PackFrontend& fe_;
};

// The results, one key=value a line, on standard output.
void print_results(const DownloadJobResult& r, bool stopped) {
  const bool written = r.end == DownloadJobEnd::kPackageWritten || r.csvWritten;
  std::printf("csv=%s\nfolder=%s\nitems=%d\npictures=%d\nfailed=%d\nrefused=%d\nstopped=%d\n",
              written ? r.csvPath.c_str() : "", r.folderPath.c_str(), written ? r.linesWritten : 0,
              r.picturesSaved, r.picturesFailed, written ? r.refused : 0, stopped ? 1 : 0);
  std::fflush(stdout);
}

int exit_code_for(DownloadJobEnd end) {
  switch (end) {
    case DownloadJobEnd::kPackageWritten:
      return 0;
    case DownloadJobEnd::kPathRefused:
      return 2;
    case DownloadJobEnd::kCsvFailed:
      return 255;
    case DownloadJobEnd::kCancelled:
    case DownloadJobEnd::kFolderFailed:
    case DownloadJobEnd::kExtractFailed:
    case DownloadJobEnd::kStoppedNoPackage:
    case DownloadJobEnd::kJobFailed:
      return 1;
  }
  return 1;
}

}  // namespace

int cmd_pack(const Args& args) {
  PackOptions o;
  if (!parse_options(args, &o)) {
    pack_usage();
    return 2;
  }

  std::string itemsText;
  if (!o.items.empty() && !read_file(o.items, &itemsText)) {
    std::fprintf(stderr, "zuzi-cli pack: cannot read '%s'\n", o.items.c_str());
    return 2;
  }

  // --import-folder wins over the importFolder setting.
  ImportFolder importFolder;
  std::string reason;
  if (o.hasImportFolder && !parse_import_folder(o.importFolder, &importFolder, &reason)) {
    std::fprintf(stderr, "zuzi-cli pack: --import-folder (importFolder) %s\n", reason.c_str());
    return 2;
  }

  // The rules of --rules replace the settings' listingRules as a whole; a wrong one is
  // refused before any work.
  std::string error;
  ListingRules fileRules;
  if (!o.rules.empty()) {
    std::string rulesText;
    if (!read_file(o.rules, &rulesText)) {
      std::fprintf(stderr, "zuzi-cli pack: cannot read '%s'\n", o.rules.c_str());
      return 2;
    }
    if (!listing_rules_parse(rulesText, "规则文件 " + o.rules, "", &fileRules, &error)) {
      std::fprintf(stderr, "zuzi-cli: %s\n", error.c_str());
      return 2;
    }
  }

  StartupResult started = core_startup(o.config, &error);
  if (started != kStartupOk) {
    std::fprintf(stderr, "zuzi-cli: %s\n", error.c_str());
    return started == kStartupBadSettings ? 2 : 255;
  }
  if (!o.rules.empty()) listing_rules_install(fileRules);
  if (o.hasImportFolder) {
    Settings withFolder = settings();
    withFolder.importFolder = import_folder_text(importFolder);
    settings_install(withFolder, settings_source());
  }

  PackFrontend fe(::isatty(STDERR_FILENO) == 1);
  set_frontend(&fe);
  struct FrontendUninstall {
    ~FrontendUninstall() { set_frontend(nullptr); }
  } uninstallFrontend;

  PtrList* ids = nullptr;
  std::string message;
  if (!o.items.empty() && check_item_addresses(itemsText, &ids, &message) != AddCheck::kOk) {
    std::fprintf(stderr, "zuzi-cli pack: %s\n",
                 message.empty() ? "no item ids in the items file" : message.c_str());
    return 2;
  }
  PtrListOwner idsOwner(ids);

  // The remote configuration comes first, as at start-up.
  RemoteConfigResult config = fetch_remote_config(false);
  switch (config.outcome) {
    case RemoteConfigOutcome::kUnreachable:
      std::fprintf(stderr, "zuzi-cli: %s\n", config.messageUtf8.c_str());
      return 255;
    case RemoteConfigOutcome::kUpdateForced:
      std::fprintf(stderr, "zuzi-cli: %s\n%s\n", config.messageUtf8.c_str(),
                   config.updatePageUrl.c_str());
      return 1;
    case RemoteConfigOutcome::kUpdateOffered:
      std::fprintf(stderr, "zuzi-cli: %s\n%s\n", config.messageUtf8.c_str(),
                   config.updatePageUrl.c_str());
      break;
    case RemoteConfigOutcome::kNothing:
      break;
  }

  // A category: its crawl, with the message area's lines (and the listed addresses) on
  // standard error, then the add command's limit.
  if (!o.category.empty()) {
    idsOwner.list = ptr_list_new(256, 64);
    if (idsOwner.list == nullptr) return 255;
    ConsoleCrawlView view(stderr, stderr);
    if (int crawled = console_crawl(o.category, idsOwner.list, &view); crawled != 0) {
      if (crawled == 1) print_results(DownloadJobResult{}, false);
      return crawled;
    }
    if (idsOwner.list->count > MAX_ITEMS_PER_ADD) {
      std::fputs("一次最多可以添加1000个宝贝。\n", stderr);
      return 2;
    }
  }

  install_interrupt_handler(
      on_first_interrupt,
      "\nzuzi-cli: 正在停止，已下载的宝贝将生成数据包（再按一次 Ctrl+C 立即退出）\n");
  struct HandlerUninstall {
    ~HandlerUninstall() { remove_interrupt_handler(); }
  } uninstallHandler;

  // The items, as zuzi-cli load lists them: the retry / skip / cancel question of a
  // failed item is answered No (skip) or, with --on-error stop, Cancel (stop).
  fe.set_answer(MsgButtons::kYesNoCancel,
                o.onError == "stop" ? MsgAnswer::kCancel : MsgAnswer::kNo);
  std::thread loader;
  if (!start_item_loading_worker(idsOwner.list, Owner::kItemDialog, &loader)) {
    std::fputs("启动工作线程失败\n", stderr);
    return 255;
  }
  idsOwner.release();  // the worker has freed the list
  loader.join();
  if (g_interrupted.load() != 0 || fe.last_notification() == kNotifyLoadStopped) {
    std::fputs("zuzi-cli: 宝贝加载已停止，没有生成数据包。\n", stderr);
    print_results(DownloadJobResult{}, true);
    return 1;
  }
  if (fe.row_count() == 0) {
    std::fputs("zuzi-cli: 没有可用的宝贝，没有生成数据包。\n", stderr);
    print_results(DownloadJobResult{}, false);
    return 1;
  }

  // The package goes to --out, replacing one there, in folders made for it.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::absolute(o.out).parent_path(), ignored);
  PackageJobRequest request = package_job_request(o.out);
  request.options[static_cast<int>(Option::kProperties)] = o.properties;
  request.options[static_cast<int>(Option::kSkuImages)] = o.skuImages;
  request.options[static_cast<int>(Option::kMobileDesc)] = o.mobileDesc;
  request.options[static_cast<int>(Option::kRemoveLinks)] = o.removeLinks;
  g_jobPhase.store(1);
  DownloadJobResult result;
  if (g_interrupted.load() != 0) {
    result.end = DownloadJobEnd::kCancelled;
  } else {
    PackJobView view(fe);
    result = run_job_stopping_on_interrupt(request, &view);
  }
  fe.end_line();

  if (result.end == DownloadJobEnd::kCancelled && g_interrupted.load() != 0) {
    print_results(result, true);
    return 1;
  }
  if (result.end != DownloadJobEnd::kCancelled && result.end != DownloadJobEnd::kPathRefused) {
    print_results(result, result.stopped);
  }
  return exit_code_for(result.end);
}

}  // namespace zuzi::cli
