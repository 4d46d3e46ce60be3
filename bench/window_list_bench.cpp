// The main window's item list with 5000 items (Qt's offscreen platform, set here; no
// display needed). Each case times one command from its click until the window has
// handled everything it caused, its repaint included:
//  BM_ListSelectAll: the 全选 button.
//  BM_ListDeleteAllSelected: every row selected, the 删除选中的宝贝 button.
//  BM_ListSortByPrice: a click on the price column's header (prices as numbers).
//  BM_ListScrollToEnd: End in the list, from its first row.
// Goal: each at most 100 ms. BM_ListMemory reports the window's resident memory per
// 1000 listed items (rss_MiB_per_1000), the list shown and painted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"
#include "core/job_state.h"
#include "gui/browser_host.h"
#include "gui/main_window.h"
#include "gui/qt_frontend.h"
#include "support/qt/test_desktop.h"
#include "ui_main_window.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the item list through one window, held in g_rig, which main creates before the cases
// run and destroys after them. run_case drives the timed cases: it clears and refills the list,
// runs the case's setup, times the click together with settle(), then lets the case check the
// outcome, so a command that did nothing is reported as an error and not as a fast time.
// BM_ListMemory instead compares resident memory before and after a fill. The cases share the
// window, so each iteration starts by clearing what the last one left.
constexpr int kItems = 5000;

// Takes the number after the six characters of the label, which the kernel gives in kB: atol skips
// the blanks and stops at the unit. Returns 0 when the file or the line is missing.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Lets the window handle everything that is waiting, its repaint included.
void settle() {
  // Handling one event can post others, such as a repaint after a selection change, so the queue
  // is run more than once. Timers not yet due are not waited for.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The window with its frontend, shown, holding kItems rows in the order they came.
class ListRig {
 public:
  ListRig() {
    window_ = std::make_unique<zuzi::MainWindow>(desktop_);
    // The frontend gets its window before it is installed, so whoever reaches it through the
    // global finds one.
    fe_.set_main_window(window_.get());
    zuzi::set_frontend(&fe_);
    window_->show();
    settle();
  }
  ~ListRig() { zuzi::set_frontend(nullptr); }

  void fill() {
    QTableView* list = window_->ui()->itemList;
    // Section -1 clears the sort column. Left on the price column in ascending order, the next
    // header click would flip it to descending and the sort case's check would fail.
    list->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    std::vector<zuzi::ItemRow*> rows;
    rows.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      const std::string id = std::to_string(600000000000LL + i);
      const std::string title = zuzi::utf8_to_gbk("示例宝贝 第" + std::to_string(i) + "件 包邮");
      char price[32];
      // Scatters the prices: rows 1, 2 and 3 get 1919.31, 1838.62 and 1757.93. The pattern repeats
      // after 2000 rows, so equal prices occur too.
      std::snprintf(price, sizeof price, "%d.%02d", (i * 7919) % 2000, (i * 31) % 100);
      rows.push_back(zuzi::item_row_new(id.c_str(), title.c_str(), price));
    }
    window_->add_item_rows(std::move(rows));
    // click() does nothing on a disabled button, so the button states are refreshed once the rows
    // are in.
    window_->update_command_states();
    list->scrollToTop();
    list->setCurrentIndex(list->model()->index(0, 0));
    settle();
  }

  zuzi::MainWindow* window() { return window_.get(); }
  Ui::MainWindow* ui() { return window_->ui(); }

  void click_header(int section) {
    QHeaderView* header = ui()->itemList->horizontalHeader();
    QWidget* viewport = header->viewport();
    // Aims at the middle of the section, away from its edges, where a press would start a column
    // resize instead of a sort.
    const QPointF at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                     header->height() / 2);
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QCoreApplication::sendEvent(viewport, &release);
  }

 private:
  // The order matters: fe_ is built from desktop_, and window_, declared last, is destroyed first,
  // while both still exist.
  zuzi::test::TestDesktop desktop_;
  zuzi::QtFrontend fe_{desktop_};
  std::unique_ptr<zuzi::MainWindow> window_;
};

std::unique_ptr<ListRig> g_rig;

// Times the command (from its click until the window has settled) after the setup.
void run_case(benchmark::State& state, const std::function<bool()>& setup,
              const std::function<void()>& click, const std::function<bool()>& done) {
  for (auto _ : state) {
    g_rig->window()->clear_item_rows();
    g_rig->fill();
    if (!setup()) {
      state.SkipWithError("the list was not as the case needs it");
      return;
    }
    const Clock::time_point start = Clock::now();
    click();
    settle();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Runs after the elapsed time is taken, so the check's own cost, a walk over the rows in the
    // sort case, is not counted.
    if (!done()) {
      state.SkipWithError("the command did not do its work");
      return;
    }
    // Works with UseManualTime() in main; the library's own clock would include the refill and the
    // setup.
    state.SetIterationTime(seconds);
  }
  state.counters["items"] = kItems;
}

void BM_ListSelectAll(benchmark::State& state) {
  run_case(
      state, [] { return g_rig->window()->row_count() == kItems; },
      [] { g_rig->ui()->selectAllButton->click(); },
      [] { return g_rig->window()->selected_count() == kItems; });
}

void BM_ListDeleteAllSelected(benchmark::State& state) {
  run_case(
      state,
      [] {
        g_rig->ui()->selectAllButton->click();
        // Handles the selection's repaint now, so that it is not charged to the delete.
        settle();
        return g_rig->window()->selected_count() == kItems;
      },
      [] { g_rig->ui()->deleteSelectedButton->click(); },
      [] { return g_rig->window()->row_count() == 0; });
}

void BM_ListSortByPrice(benchmark::State& state) {
  run_case(
      state, [] { return true; }, [] { g_rig->click_header(1); },
      [] {
        QAbstractItemModel* shown = g_rig->ui()->itemList->model();
        for (int r = 1; r < shown->rowCount(); ++r) {
          // Compares as numbers, since as text 1838.62 would come before 56.44. Equal neighbours
          // are in order.
          if (shown->index(r - 1, 1).data().toString().toDouble() >
              shown->index(r, 1).data().toString().toDouble()) {
            return false;
          }
        }
        return true;
      });
}

void BM_ListScrollToEnd(benchmark::State& state) {
  run_case(
      state, [] { return true; },
      [] {
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QCoreApplication::sendEvent(g_rig->ui()->itemList, &end);
      },
      [] {
        QTableView* list = g_rig->ui()->itemList;
        // Needs both the current row and the row under the viewport's lowest pixel to be the last
        // one, so moving the selection without scrolling does not pass.
        return list->currentIndex().row() == kItems - 1 &&
               list->rowAt(list->viewport()->height() - 1) == kItems - 1;
      });
}

void BM_ListMemory(benchmark::State& state) {
  double perThousand = 0;
  for (auto _ : state) {
    g_rig->window()->clear_item_rows();
    settle();
    const long before = rss_kib();
    g_rig->fill();
    g_rig->ui()->selectAllButton->click();
    settle();
    const long after = rss_kib();
    // KiB to MiB, then per thousand rows: a growth of 10240 KiB is 10 MiB, and over 5 thousands
    // gives 2.0.
    perThousand = static_cast<double>(after - before) / 1024.0 / (kItems / 1000.0);
  }
  state.counters["rss_MiB_per_1000"] = perThousand;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string home = std::filesystem::temp_directory_path() / "zuzi-window-list-bench";
  std::filesystem::create_directories(home);
  ::setenv("ZUZI_HOME", home.c_str(), 1);
  zuzi::prepare_web_engine_environment();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zuzi::JobState.store(zuzi::kJobIdle);
  g_rig = std::make_unique<ListRig>();
  // First, while the process has not yet held any rows.
  benchmark::RegisterBenchmark("BM_ListMemory", BM_ListMemory)->Iterations(1);
  struct Case {
    const char* name;
    void (*body)(benchmark::State&);
  };
  const Case cases[] = {{"BM_ListSelectAll", BM_ListSelectAll},
                        {"BM_ListDeleteAllSelected", BM_ListDeleteAllSelected},
                        {"BM_ListSortByPrice", BM_ListSortByPrice},
                        {"BM_ListScrollToEnd", BM_ListScrollToEnd}};
  for (const auto& [name, body] : cases) {
    // The count is fixed because every iteration also refills the list outside the reported time;
    // a count chosen from that time alone could make the run very long.
    benchmark::RegisterBenchmark(name, body)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Destroys the window while app is alive; left to the end of the program, the global would
  // outlive the QApplication its widgets need.
  g_rig.reset();
  std::filesystem::remove_all(home);
  return 0;
}
