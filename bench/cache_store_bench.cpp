// Item lookups on a realistic cache: 5000 rows with descriptions of 20 to 80 KiB,
// 1000 lookups of ids spread over the table, with and without the num_id index.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "items/cache_store.h"

namespace {

// Fills a temporary item cache once, then times batches of lookups by id against it. run_lookups
// calls build_cache, switches the cache_num_id index on or off through the shared cacheDb handle,
// and runs the same id list in both variants, so the index is what differs between them. The
// database folder is kept in g_folder and stays until g_cleanup is destroyed at exit.
constexpr int kRows = 5000;
constexpr int kLookups = 1000;

std::string g_folder;

std::string id_of(int i) { return std::to_string(600000000000LL + i * 7919LL); }

void build_cache() {
  // A folder name that is already set means the rows are there, so the second benchmark reuses
  // them.
  if (!g_folder.empty()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "zuzi-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_folder = pattern;
  std::string message;
  if (zuzi::cache_open(g_folder, &message) != zuzi::CacheOpenStatus::kOpened) std::abort();
  // The fixed seed repeats the same rows from run to run, which keeps figures comparable.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> size(20 * 1024, 80 * 1024);
  // Set-up only: one transaction instead of 5000 synchronous commits.
  sqlite3_exec(zuzi::cacheDb, "begin", nullptr, nullptr, nullptr);
  for (int i = 0; i < kRows; ++i) {
    zuzi::CacheItemValues v;
    v.title = "item " + std::to_string(i);
    v.price = "19.90";
    v.numId = id_of(i);
    v.description.reserve(size(rng));
    while (v.description.size() + 64 < v.description.capacity()) {
      v.description += "<p><img src=\"https://img.example.test/imgextra/" + std::to_string(rng()) +
                       ".jpg\"></p>";
    }
    v.picture = "https://img.example.test/1.jpg;https://img.example.test/2.jpg;";
    v.wirelessDesc = v.description.substr(0, v.description.size() / 4);
    v.atTime = static_cast<int64_t>(time(nullptr));
    if (zuzi::cache_insert_item(v) != zuzi::CacheInsertResult::kStored) std::abort();
  }
  sqlite3_exec(zuzi::cacheDb, "commit", nullptr, nullptr, nullptr);
}

void run_lookups(benchmark::State& state, bool withIndex) {
  build_cache();
  sqlite3_exec(zuzi::cacheDb,
               withIndex ? "create index if not exists cache_num_id on cache(num_id)"
                         : "drop index if exists cache_num_id",
               nullptr, nullptr, nullptr);
  std::vector<std::string> ids;
  // The unsigned product wraps at 2^32 and the remainder stays below kRows, so each id exists: k =
  // 1 gives row 761, k = 2 gives row 4226.
  for (int k = 0; k < kLookups; ++k) ids.push_back(id_of((k * 2654435761u) % kRows));
  int found = 0;
  for (auto _ : state) {
    for (const std::string& id : ids) {
      zuzi::CachedItem item;
      found += zuzi::cache_lookup(id, &item);
    }
  }
  // Each hit must add 1; a miss in any pass fails the run instead of passing as a quick lookup.
  if (found != kLookups * static_cast<int>(state.iterations()))
    state.SkipWithError("lookup missed");
  state.counters["lookups/s"] = benchmark::Counter(
      static_cast<double>(kLookups) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_1000LookupsWithoutIndex(benchmark::State& state) { run_lookups(state, false); }
void BM_1000LookupsWithIndex(benchmark::State& state) { run_lookups(state, true); }

BENCHMARK(BM_1000LookupsWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_1000LookupsWithIndex)->Unit(benchmark::kMillisecond)->Iterations(20);

struct Cleanup {
  // Runs before g_folder is destroyed, because g_cleanup is declared after it. The database is
  // closed before its folder is removed.
  ~Cleanup() {
    zuzi::cache_close();
    std::error_code ec;
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
  }
} g_cleanup;

}  // namespace

BENCHMARK_MAIN();
