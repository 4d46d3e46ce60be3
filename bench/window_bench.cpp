// The main window against zuzi-cli on the same work, in one run (Qt's offscreen
// platform, set here; no display needed):
//  BM_WindowPackVsCli: the package job behind the window (MainWindow and QtFrontend as
//    the program has them, a Desktop answering the save dialog with a path and the
//    completion question with No), 200 items x 10 pictures from a generated zuzi-service
//    catalog with a warm cache, timed from the save answer to the completion box; and
//    `zuzi-cli pack` of the same items with the same cache and settings, timed as a
//    process. Goal: vs_cli at most 1.15, also with the accessibility bridge active
//    and a client listening on the bus (window_a11y_bench.py runs it so).
//  BM_WindowLoadVsCli: 1000 cached items given to the item loading worker as pasted
//    text, timed until the status bar says "1000 个宝贝"; and `zuzi-cli load` of the
//    same list. Goal: vs_cli at most 3.
// Each iteration runs both contenders, in alternating order; the counters are the
// medians over the iterations (ZUZI_WINDOW_BENCH_REPS of them, at least 3) and vs_cli
// the ratio of the medians. The window process's memory is reported as idle_rss_MiB and
// idle_hwm_MiB (the window shown, before any work) and peak_hwm_MiB (VmHWM after the
// case); the contenders' servers and zuzi-cli are processes of their own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/frontend.h"
#include "core/settings.h"
#include "gui/browser_host.h"
#include "gui/main_window.h"
#include "gui/qt_frontend.h"
#include "intake/item_ids.h"
#include "items/cache_store.h"
#include "items/item_loading_worker.h"
#include "pack_setup.h"
#include "package/download_worker.h"
#include "startup/startup.h"
#include "support/qt/test_desktop.h"
#include "ui_main_window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zuzi::bench::Setup;
using zuzi::bench::SetupOptions;

constexpr int kPackItems = 200;
constexpr int kLoadItems = 1000;

int repetitions() {
  const char* text = std::getenv("ZUZI_WINDOW_BENCH_REPS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return std::max(3, n);
}

// A field of /proc/self/status ("VmHWM", "VmRSS") in KiB; 0 when absent.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return 0;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the event loop until done() holds (looked at every 2 ms) or the time-out
// passes; true when it holds.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::minutes(5)) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(2);
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
  giveUp.start(static_cast<int>(timeout.count()));
  loop.exec();
  return done();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two catalogs with one state folder (so one item cache), the window with its
// frontend, and what the desktop was asked.
class Rig {
 public:
  Rig() {
    char pattern[] = "/tmp/zuzi-window-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    home_ = pattern;
    pack_ = std::make_unique<Setup>(
        SetupOptions{kPackItems, 0, zuzi::bench::kPicturesPerItem, 700000000, home_});
    load_ = std::make_unique<Setup>(SetupOptions{kLoadItems, 0, 0, 710000000, home_});
    if (!pack_->ready() || !load_->ready()) {
      error_ = "set-up failed (zuzi-service or zuzi-cli not built?)";
      return;
    }
    ::setenv("ZUZI_HOME", home_.c_str(), 1);
    std::string error;
    if (zuzi::core_startup(pack_->config(0).string(), &error) != zuzi::kStartupOk) {
      error_ = "start-up failed: " + error;
      return;
    }

    desktop_.onSaveDialog = [this](const zuzi::SaveDialogRequest&, std::string* path) {
      *path = (home_ / "window-out" / "pack").string();
      saveAnswered_ = Clock::now();
      return true;
    };
    desktop_.onMessageBox = [this](const zuzi::MessageBoxRequest& r) {
      boxed_ = Clock::now();
      captions_.push_back(r.caption);
      return r.buttons == zuzi::MsgButtons::kOk ? zuzi::MsgAnswer::kOk : zuzi::MsgAnswer::kNo;
    };
    desktop_.onShell = [](const std::string&, const std::string&) { return true; };
    desktop_.onEnd = [this](int code) { ends_.push_back(code); };
    window_ = std::make_unique<zuzi::MainWindow>(
        desktop_, [this](const zuzi::PackageJobRequest& r, zuzi::PackageJobEvents* events) {
          zuzi::run_download_job(r, events);
          jobEnded_.store(true);
        });
    fe_.set_main_window(window_.get());
    zuzi::set_frontend(&fe_);
    window_->show();
    wait_for([] { return false; }, std::chrono::milliseconds(300));
    idleRssKib_ = status_kib("VmRSS");
    idleHwmKib_ = status_kib("VmHWM");
    ok_ = true;
  }

  ~Rig() {
    zuzi::set_frontend(nullptr);
    window_.reset();
    zuzi::cache_close();
    pack_.reset();
    load_.reset();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  Setup& pack() { return *pack_; }
  Setup& load() { return *load_; }
  long idle_rss_kib() const { return idleRssKib_; }
  long idle_hwm_kib() const { return idleHwmKib_; }

  // Empties the list, then gives the catalog's items to the item loading worker as the
  // item address dialog does; the seconds until the status bar counts them, or nothing
  // when it did not.
  std::optional<double> load_into_window(Setup& catalog, int expected) {
    window_->clear_item_rows();
    window_->update_item_count_text();
    QCoreApplication::processEvents();
    const QString done = QString::number(expected) + QString::fromUtf8(" 个宝贝");
    const auto start = Clock::now();
    zuzi::PtrList* ids = nullptr;
    std::string message;
    if (zuzi::check_item_addresses(read_text(catalog.items_file()), &ids, &message) !=
        zuzi::AddCheck::kOk) {
      return std::nullopt;
    }
    std::atomic<bool> ended{false};
    std::thread worker([ids, &ended] {
      zuzi::item_loading_worker(ids, zuzi::Owner::kItemDialog);
      ended.store(true);
    });
    const bool counted = wait_for([&] { return window_->status_part0_text() == done; });
    const double seconds = seconds_since(start);
    wait_for([&] { return ended.load(); });
    worker.join();
    QCoreApplication::processEvents();
    if (!counted) return std::nullopt;
    return seconds;
  }

  // One package job behind the window: the seconds from the save answer to the
  // completion box, or nothing when it did not end with that box.
  std::optional<double> pack_in_window() {
    std::error_code ec;
    fs::remove_all(home_ / "window-out", ec);
    fs::create_directories(home_ / "window-out");
    captions_.clear();
    jobEnded_.store(false);
    window_->ui()->generateButton->click();
    const bool ended = wait_for([&] { return jobEnded_.load(); });
    QCoreApplication::processEvents();
    if (!ended || captions_.size() != 1 || captions_[0] != "完成" || !ends_.empty() ||
        !fs::is_regular_file(home_ / "window-out" / "pack.csv")) {
      return std::nullopt;
    }
    return std::chrono::duration<double>(boxed_ - saveAnswered_).count();
  }

  int rows() const { return window_->row_count(); }

 private:
  fs::path home_;
  std::unique_ptr<Setup> pack_;
  std::unique_ptr<Setup> load_;
  zuzi::test::TestDesktop desktop_;
  zuzi::QtFrontend fe_{desktop_};
  std::unique_ptr<zuzi::MainWindow> window_;
  std::atomic<bool> jobEnded_{false};
  Clock::time_point saveAnswered_;
  Clock::time_point boxed_;
  std::vector<std::string> captions_;
  std::vector<int> ends_;
  long idleRssKib_ = 0;
  long idleHwmKib_ = 0;
  bool ok_ = false;
  std::string error_;
};

std::unique_ptr<Rig> g_rig;

// Counters of one case: medians, their ratio, and the window process's memory.
void report(benchmark::State& state, const std::vector<double>& window,
            const std::vector<double>& cli) {
  const double w = median(window);
  const double c = median(cli);
  state.counters["window_s"] = w;
  state.counters["cli_s"] = c;
  state.counters["vs_cli"] = c > 0 ? w / c : 0;
  state.counters["idle_rss_MiB"] = mib(g_rig->idle_rss_kib());
  state.counters["idle_hwm_MiB"] = mib(g_rig->idle_hwm_kib());
  state.counters["peak_hwm_MiB"] = mib(status_kib("VmHWM"));
}

// Times the window's run and zuzi-cli's in turns, the order swapped every iteration; the
// iteration's time is the window's. False once a run failed (the state says which).
bool run_in_turns(benchmark::State& state, const std::function<std::optional<double>()>& inWindow,
                  const char* windowFailed, const std::function<bool()>& withCli,
                  const char* cliFailed, std::vector<double>* window, std::vector<double>* cli) {
  for (auto _ : state) {
    const bool windowFirst = window->size() % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == windowFirst) {
        const std::optional<double> seconds = inWindow();
        if (!seconds) {
          state.SkipWithError(windowFailed);
          return false;
        }
        window->push_back(*seconds);
      } else {
        const auto start = Clock::now();
        if (!withCli()) {
          state.SkipWithError(cliFailed);
          return false;
        }
        cli->push_back(seconds_since(start));
      }
    }
    state.SetIterationTime(window->back());
  }
  return true;
}

void BM_WindowPackVsCli(benchmark::State& state) {
  if (!g_rig->ok()) {
    state.SkipWithError(g_rig->error().c_str());
    return;
  }
  Setup& catalog = g_rig->pack();
  if (g_rig->load_into_window(catalog, kPackItems) == std::nullopt) {
    state.SkipWithError("the items did not reach the window");
    return;
  }
  std::vector<double> window;
  std::vector<double> cli;
  const bool ran = run_in_turns(
      state, [] { return g_rig->pack_in_window(); },
      "the window's package job did not end with its completion box",
      [&catalog] { return catalog.run_pack(0, nullptr) == 0; }, "zuzi-cli pack failed", &window,
      &cli);
  if (!ran) return;
  report(state, window, cli);
  state.counters["pictures"] = catalog.pictures();
}

void BM_WindowLoadVsCli(benchmark::State& state) {
  if (!g_rig->ok()) {
    state.SkipWithError(g_rig->error().c_str());
    return;
  }
  Setup& catalog = g_rig->load();
  std::vector<double> window;
  std::vector<double> cli;
  const bool ran = run_in_turns(
      state, [&catalog] { return g_rig->load_into_window(catalog, kLoadItems); },
      "the status bar never counted the items",
      [&catalog] { return catalog.run_load(nullptr) == 0; }, "zuzi-cli load failed", &window, &cli);
  if (!ran) return;
  report(state, window, cli);
  state.counters["items"] = kLoadItems;
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless told otherwise (QT_QPA_PLATFORM=xcb under Xvfb, for its memory).
  // Without a session bus, unless ZUZI_WINDOW_BENCH_BUS is set: then the accessibility
  // bridge runs as on a desktop with assistive technology (window_a11y_bench.py).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (std::getenv("ZUZI_WINDOW_BENCH_BUS") == nullptr) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // As the program: WebEngine and its GL context only with a first browser window.
  zuzi::prepare_web_engine_environment();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_rig = std::make_unique<Rig>();
  const int reps = repetitions();
  benchmark::RegisterBenchmark("BM_WindowPackVsCli", BM_WindowPackVsCli)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(reps);
  benchmark::RegisterBenchmark("BM_WindowLoadVsCli", BM_WindowLoadVsCli)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(reps);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_rig.reset();
  return 0;
}
