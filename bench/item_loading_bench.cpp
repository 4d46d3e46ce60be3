// Loading 1000 items from a local zuzi-service (fetched, mapped, stored and listed),
// then the same 1000 again from the cache. Batches of 250 keep the worker's pauses out
// of the figures (no pause up to 300 items). Reports items/s and the peak resident size.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "items/item_loading_worker.h"
#include "util/http_get.h"
#include "util/socket_pool.h"

namespace fs = std::filesystem;

namespace {

// Measures the item loading worker end to end against a zuzi-service started as a child process.
// setup() runs once: it writes a catalog, starts the service, points the settings at its port and
// opens an empty cache. load_all then hands the ids to the worker in batches and lets
// QuietFrontend collect the rows. The order of the registered benchmarks matters, since the
// fetched pass fills the cache that the cached pass reads. Cleanup in main stops the service and
// removes the files.
constexpr int kItems = 1000;
constexpr int kBatch = 250;

// Lists rows in memory and drops everything else.
class QuietFrontend : public zuzi::NullFrontend {
 public:
  ~QuietFrontend() override { clear(); }
  void clear() {
    // The worker thread adds rows while the benchmark thread clears and counts them, so access to
    // rows_ goes through this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (zuzi::ItemRow* r : rows_) zuzi::item_row_free(r);
    rows_.clear();
  }
  void add_item_row(zuzi::ItemRow* row) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The frontend owns the row from here on; clear() frees it.
    rows_.push_back(row);
  }
  // The copy is shallow: its picture lists are still those of the stored row, so they last only
  // until clear() and must not be freed through the copy.
  bool item_row_at(int i, zuzi::ItemRow* copy) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (i < 0 || i >= static_cast<int>(rows_.size())) return false;
    *copy = *rows_[i];
    return true;
  }
  int row_count() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(rows_.size());
  }
  zuzi::MsgAnswer message_box(zuzi::Owner, std::string_view, std::string_view, zuzi::MsgButtons,
                              zuzi::MsgIcon) override {
    // Answering at once keeps the worker from waiting for a user. The count is not reset by
    // clear(), so a box in any pass fails the run in load_all.
    ++boxes;
    return zuzi::MsgAnswer::kNo;
  }
  int boxes = 0;

 private:
  std::mutex mutex_;
  std::vector<zuzi::ItemRow*> rows_;
};

struct Setup {
  fs::path root;
  fs::path home;
  pid_t service = -1;
  // Stays false when a step of setup() gives up early; the benchmarks then skip instead of
  // measuring.
  bool ok = false;
  std::vector<std::string> ids;
};

// A file that cannot be opened gives an empty string, which cJSON_Parse rejects, so write_catalog
// returns false.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A catalog of kItems items made from a sample item, each with a description of
// about 30 KiB.
bool write_catalog(const fs::path& root, std::vector<std::string>* ids) {
  const fs::path sample = fs::path(ZUZI_SOURCE_DIR) / "service" / "sample";
  fs::create_directories(root / "items");
  for (const char* f : {"service.json", "config.txt", "crawler.txt"}) {
    fs::copy_file(sample / f, root / f, fs::copy_options::overwrite_existing);
  }
  cJSON* item = cJSON_Parse(read_all(sample / "items" / "610000000001.json").c_str());
  if (item == nullptr) return false;
  // Copied into a std::string, because replacing "desc" below frees the node this text belongs to.
  std::string desc = cJSON_GetObjectItem(item, "desc")->valuestring;
  while (desc.size() < 30 * 1024) {
    desc += "<p><img src=\"{origin}/site/img/d01-1.jpg\">细节说明 面料舒适 做工精细</p>\n";
  }
  cJSON_ReplaceItemInObject(item, "desc", cJSON_CreateString(desc.c_str()));
  for (int i = 0; i < kItems; ++i) {
    std::string id = std::to_string(620000000000LL + i);
    // The same id as a number. Twelve digits are far below 2^53, so the double holds it exactly
    // and it matches the file name.
    cJSON_ReplaceItemInObject(item, "num_iid", cJSON_CreateNumber(620000000000.0 + i));
    char* text = cJSON_PrintUnformatted(item);
    std::ofstream(root / "items" / (id + ".json"), std::ios::binary) << text;
    cJSON_free(text);
    ids->push_back(id);
  }
  cJSON_Delete(item);
  return true;
}

// Starts zuzi-service on root with port 0; returns the port (0 on failure).
int start_service(const fs::path& root, pid_t* pid) {
  int out[2];
  if (pipe(out) != 0) return 0;
  *pid = fork();
  if (*pid == 0) {
    // The service's standard output becomes the pipe, from which the parent reads the line with
    // the port.
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    const std::string bin = std::string(ZUZI_BIN_DIR) + "/zuzi-service";
    execl(bin.c_str(), bin.c_str(), "--root", root.c_str(), "--port", "0", nullptr);
    // Reached only if execl fails. The exit closes the child's end of the pipe, so the parent
    // reads an empty line and returns 0.
    _exit(127);
  }
  // Without this the parent would hold a write end itself, and its read would never see the end of
  // the pipe when the child dies.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  size_t colon = line.rfind(':');
  // The number after the last colon: a line ending in ":41234" gives 41234.
  return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

Setup& setup() {
  static Setup s = [] {
    Setup s;
    std::string pattern = (fs::temp_directory_path() / "zuzi-load-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return s;
    s.root = fs::path(pattern) / "service";
    s.home = fs::path(pattern) / "home";
    fs::create_directories(s.home);
    if (!write_catalog(s.root, &s.ids)) return s;
    // The process id is stored even when no port comes back, so Cleanup can still stop the child.
    int port = start_service(s.root, &s.service);
    if (port <= 0) return s;
    zuzi::Settings settings = zuzi::default_settings();
    // Needs the port, so the service must be running before the settings are installed. The names
    // in braces are left for expand_template to fill.
    settings.itemServiceUrl = "http://127.0.0.1:" + std::to_string(port) +
                              "/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}";
    zuzi::settings_install(settings);
    zuzi::socket_pool_init();
    s.ok = zuzi::cache_open(s.home.string(), nullptr) == zuzi::CacheOpenStatus::kOpened;
    return s;
  }();
  return s;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports KiB. The figure is a peak that never falls, so a later benchmark also carries
  // the peak of earlier ones; the service, a separate process, is not in it.
  return usage.ru_maxrss / 1024.0;
}

void load_all(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("set-up failed (is zuzi-service built?)");
    return;
  }
  QuietFrontend frontend;
  zuzi::set_frontend(&frontend);
  for (auto _ : state) {
    // Drops the rows of the previous pass, so row_count() below speaks for the last pass alone.
    frontend.clear();
    for (int start = 0; start < kItems; start += kBatch) {
      // Each batch gets a new list of heap copies, handed to the worker and not touched here
      // again.
      zuzi::PtrList* ids = zuzi::ptr_list_new(kBatch, 8);
      for (int i = start; i < start + kBatch; ++i)
        zuzi::ptr_list_append(ids, strdup(s.ids[i].c_str()));
      std::thread worker;
      zuzi::start_item_loading_worker(ids, zuzi::Owner::kItemDialog, &worker);
      // Batches run one after another: four workers of 250 items each per pass, never two at once.
      worker.join();
    }
  }
  if (frontend.row_count() != kItems || frontend.boxes != 0) state.SkipWithError("items missing");
  // The frontend is a local object, so it must be unregistered before it goes out of scope.
  zuzi::set_frontend(nullptr);
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(kItems) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak_mib();
}

// The service round trips alone, for comparison: the same 1000 requests, answers
// dropped.
void BM_Fetch1000AnswersOnly(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("set-up failed (is zuzi-service built?)");
    return;
  }
  const std::string& tmpl = zuzi::settings().itemServiceUrl;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& id : s.ids) {
      std::string address = zuzi::expand_template(tmpl, {{"rand", "1"},
                                                         {"account1", zuzi::settings().account1},
                                                         {"account2", zuzi::settings().account2},
                                                         {"id", id},
                                                         {"rows", "0"}});
      zuzi::HttpResultPtr r(zuzi::http_get(address.c_str(), nullptr, 1, 0));
      // A failed request adds no bytes, which shows as a smaller answer_KiB.
      if (r && r->ok) bytes += static_cast<size_t>(r->bodyLength);
    }
  }
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(kItems) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  // The average answer per item and pass, in KiB.
  state.counters["answer_KiB"] = static_cast<double>(bytes) / kItems / state.iterations() / 1024;
}

// The first pass fetches every item; the second finds all of them fresh in the cache.
void BM_Load1000Fetched(benchmark::State& state) { load_all(state); }
void BM_Load1000Cached(benchmark::State& state) { load_all(state); }

// Calls http_get directly and stores nothing, so the cache is still empty for the next benchmark.
BENCHMARK(BM_Fetch1000AnswersOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// One iteration only: a second would find the items in the cache and no longer measure fetching.
BENCHMARK(BM_Load1000Fetched)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Load1000Cached)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Cleanup {
  ~Cleanup() {
    Setup& s = setup();
    // The test matters beyond tidiness: the initial -1, given to kill(), would signal every
    // process the user may signal.
    if (s.service > 0) {
      kill(s.service, SIGTERM);
      // Waits until the service has ended, so it no longer uses the folder removed below.
      waitpid(s.service, nullptr, 0);
    }
    zuzi::cache_close();
    std::error_code ec;
    // The parent is the temporary folder that holds both service and home. An empty root means it
    // was never created.
    if (!s.root.empty()) fs::remove_all(s.root.parent_path(), ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // A local of main, so it is destroyed after Shutdown but before the static Setup it reads.
  Cleanup cleanup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
