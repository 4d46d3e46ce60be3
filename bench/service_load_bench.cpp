// zuzi-service under 100 kept-alive clients at once: each client keeps one connection
// (libcurl's easy interface) and sends 30 requests of the sample (item answers, pages,
// pictures) with short pauses between them, during which its connection lies idle;
// 3000 requests in all. Counters: the slowest transfer and the slowest connect (seconds),
// how many transfers took more than one second, the 99th percentile, and the service's
// peak memory (VmHWM, MiB). "warm": every picture was made before the clients start;
// "cold": the clients' first requests also make the pictures.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/service_process.h"

namespace {

using zuzi::test::ServiceProcess;

constexpr int kClients = 100;
constexpr int kRequestsPerClient = 30;
constexpr int kMaxPauseMs = 40;

// Paths of the sample: its items, shop pages and every picture of its recipes.
std::vector<std::string> sample_paths() {
  std::vector<std::string> paths;
  for (int i = 1; i <= 24; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "6100000000%02d", i);
    paths.push_back(std::string("/item?id=") + id + "&" + ServiceProcess::default_account_query());
  }
  for (const char* page : {"/site/", "/site/shop/demo-shop.taobao.com/category.htm?cid=101",
                           "/site/shop/demo.tmall.com/category.htm?cid=201"})
    paths.emplace_back(page);
  std::ifstream recipes(zuzi::test::sample_service_root() / "site" / "pictures.txt");
  std::string line;
  while (std::getline(recipes, line)) {
    std::istringstream fields(line);
    std::string path, second;
    if (line.empty() || line[0] == '#' || !(fields >> path >> second) || second == "->") continue;
    paths.push_back("/site/" + path);
  }
  return paths;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Transfer {
  double total = 0;    // seconds
  double connect = 0;  // seconds; 0 on a reused connection
  bool ok = false;
};

// One client's run on its own connection.
std::vector<Transfer> client_run(const std::string& origin, const std::vector<std::string>& paths,
                                 int client, std::latch& start) {
  std::vector<Transfer> transfers;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return transfers;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  std::mt19937 random(static_cast<unsigned>(client) * 7919u + 1u);
  start.arrive_and_wait();
  for (int i = 0; i < kRequestsPerClient; ++i) {
    const std::string url = origin + paths[random() % paths.size()];
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    Transfer transfer;
    long status = 0;
    transfer.ok = curl_easy_perform(curl) == CURLE_OK &&
                  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                  status == 200;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &transfer.total);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME, &transfer.connect);
    transfers.push_back(transfer);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (kMaxPauseMs + 1)));
  }
  curl_easy_cleanup(curl);
  return transfers;
}

double peak_memory_mib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_ServiceHundredKeptAliveClients(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const std::vector<std::string> paths = sample_paths();
  std::vector<Transfer> all;
  double peakMib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServiceProcess service(zuzi::test::sample_service_root());
    if (!service.ok()) {
      state.SkipWithError(service.error().c_str());
      return;
    }
    if (warm) {
      for (const std::string& path : paths) service.fetch(path);
    }
    state.ResumeTiming();
    std::latch start(kClients);
    std::vector<std::vector<Transfer>> results(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] { results[c] = client_run(service.origin(), paths, c, start); });
    for (std::thread& client : clients) client.join();
    state.PauseTiming();
    for (const auto& result : results) all.insert(all.end(), result.begin(), result.end());
    peakMib = std::max(peakMib, peak_memory_mib(service.pid()));
    service.stop();
    state.ResumeTiming();
  }
  std::vector<double> totals;
  double slowestConnect = 0;
  int overOneSecond = 0, failed = 0;
  for (const Transfer& t : all) {
    totals.push_back(t.total);
    slowestConnect = std::max(slowestConnect, t.connect);
    if (t.total > 1.0) ++overOneSecond;
    if (!t.ok) ++failed;
  }
  std::sort(totals.begin(), totals.end());
  state.counters["requests"] = static_cast<double>(all.size());
  state.counters["failed"] = failed;
  state.counters["slowest_s"] = totals.empty() ? 0 : totals.back();
  state.counters["p99_s"] = totals.empty() ? 0 : totals[totals.size() * 99 / 100];
  state.counters["over_1s"] = overOneSecond;
  state.counters["slowest_connect_s"] = slowestConnect;
  state.counters["service_peak_MiB"] = peakMib;
}

BENCHMARK(BM_ServiceHundredKeptAliveClients)
    ->ArgName("warm")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
