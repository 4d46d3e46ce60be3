// The package job against the curl command: 200 items with 10 pictures each (50 to
// 150 KiB) served by zuzi-service on loopback. BM_ZuziCliPack runs the whole
// `zuzi-cli pack` (items from a warm cache, every picture downloaded, descriptions
// rewritten, CSV written) and reports its peak resident memory; BM_CurlSamePictures
// downloads the same 2000 pictures with one curl process that reuses its connection.
// Goal: zuzi-cli pack at most 1.3 times curl's time, under 64 MiB.
//
// Behind a distant marketplace (zuzi-service --latency 20): BM_LatencyPack packs 40
// items with 10 pictures each (400 pictures of 50 to 150 KiB) with 1, 6 and 16
// picture connections; BM_LatencyCurl fetches the same pictures with one curl over one
// connection (arg 1) and with curl --parallel --parallel-max 6 (arg 6). Goal: 6
// connections at most 1.2 times curl --parallel's time and at most a quarter of the
// time of 1 connection; under 64 MiB at 16. BM_SamplePack and BM_SampleCurl do the same
// with the bundled sample catalog, whose large pictures are shrunk; BM_SamplePack/6
// reports vs_curl_parallel, its time over that of curl --parallel --parallel-max 6 on
// the same pictures run right after it (goal at most 1.2). BM_SamplePackNoLatency runs
// the job without latency, with the default connections (arg 0) and with one: its
// cpu_s counter is the CPU time of `zuzi-cli pack` on the sample.
// Run the cases interleaved and repeated, e.g.
//   package_job_bench --benchmark_filter='Latency|Sample' --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 200;
constexpr int kLatencyItems = 40;
constexpr int kLatencyMs = 20;
constexpr int kMainPictures = 5;
constexpr int kSkuPictures = 2;
constexpr int kDescPictures = 3;
constexpr int kPicturesPerItem = kMainPictures + kSkuPictures + kDescPictures;

bool write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string picture_name(int item, int j) {
  std::string name = "i";
  name += std::to_string(item);
  name += '_';
  name += std::to_string(j);
  name += ".jpg";
  return name;
}

// Runs a program with the given environment additions, its output discarded; returns
// its exit status and fills the peak resident set size in KiB and the CPU time (user
// and system) in seconds.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                long* maxRssKib, double* cpuSeconds = nullptr) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) return -1;
  if (maxRssKib != nullptr) *maxRssKib = usage.ru_maxrss;
  if (cpuSeconds != nullptr) {
    *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One service on a catalog, and the files both contenders need: a generated catalog of
// `items` items, or the bundled sample when `items` is 0.
class Setup {
 public:
  explicit Setup(int itemCount, int latencyMs = 0) : items_(itemCount), latencyMs_(latencyMs) {
    char pattern[] = "/tmp/zuzi-pack-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    if (items_ == 0) {
      set_up_sample();
      return;
    }
    const fs::path service = root_ / "service";
    write_file(
        service / "service.json",
        "{\"accounts\": [{\"account1\": \"zuzi-demo\", \"account2\": \"zuzi-demo-key\"}]}\n");
    write_file(service / "config.txt", "0^all^\n");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> size(50 * 1024, 150 * 1024);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < items_; ++i) {
      for (int j = 0; j < kPicturesPerItem; ++j) {
        std::string body(static_cast<size_t>(size(random)), '\0');
        for (char& c : body) c = static_cast<char>(byte(random));
        body[0] = '\xFF';
        body[1] = '\xD8';
        write_file(service / "site/b" / picture_name(i, j), body);
      }
    }
    if (!start_service(service)) return;

    std::string items;
    std::string curlConfig;
    for (int i = 0; i < items_; ++i) {
      const std::string id = std::to_string(700000000 + i);
      std::string json = "{\"num_iid\": " + id + ", \"title\": \"bench item " + id +
                         "\", \"cid\": 50010850, \"location\": {\"state\": \"zj\", \"city\": "
                         "\"hz\"}, \"price\": \"19.90\", \"num\": 10, \"valid_thru\": 7, "
                         "\"has_invoice\": false, \"has_warranty\": false, \"props\": \"\", "
                         "\"props_name\": \"\", \"input_pids\": \"\", \"input_str\": \"\", "
                         "\"property_alias\": \"\", \"item_imgs\": {\"item_img\": [";
      std::string desc = "<p>bench</p>";
      std::string sku;
      for (int j = 0; j < kPicturesPerItem; ++j) {
        const std::string name = picture_name(i, j);
        std::string url = "{origin}/site/b/";
        url += name;
        if (j < kMainPictures) {
          if (j > 0) json += ", ";
          json += "{\"url\": \"";
          json += url;
          json += "\"}";
        } else if (j < kMainPictures + kSkuPictures) {
          if (!sku.empty()) sku += ", ";
          sku += "{\"properties\": \"1627207:";
          sku += std::to_string(j);
          sku += "\", \"url\": \"";
          sku += url;
          sku += "\"}";
        } else {
          desc += "<img src=\\\"";
          desc += url;
          desc += "\\\">";
        }
        curlConfig += "url = \"";
        curlConfig += origin_;
        curlConfig += "/site/b/";
        curlConfig += name;
        curlConfig += "\"\noutput = \"";
        curlConfig += (root_ / "curl-out" / name).string();
        curlConfig += "\"\n";
      }
      json += "]}, \"prop_imgs\": {\"prop_img\": [" + sku + "]}, \"desc\": \"" + desc + "\"}";
      write_file(service / "items" / (id + ".json"), json);
      items += "http://item.taobao.com/item.htm?id=" + id + "\n";
    }
    items_file_ = root_ / "items.txt";
    write_file(items_file_, items);
    write_file(root_ / "curl.cfg", curlConfig);
    fs::create_directories(root_ / "home");
    // Loads the items into the cache once, so that the measured runs are the package job.
    ready_ = run_pack(0, nullptr) == 0;
  }

  // The bundled sample: its items, and for curl the pictures a package job asks for
  // (read from the service's access log after one job).
  void set_up_sample() {
    const fs::path service = fs::path(ZUZI_SOURCE_DIR) / "service/sample";
    items_file_ = service / "items.txt";
    if (!start_service(service)) return;
    fs::create_directories(root_ / "home");
    if (run_pack(0, nullptr) != 0) return;
    std::ifstream log(root_ / "service.log");
    std::string line;
    std::set<std::string> seen;
    std::string curlConfig;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      std::string from, method, target;
      int status = 0;
      fields >> from >> method >> target >> status;
      if (method != "GET" || status != 200 || target.rfind("/site/", 0) != 0) continue;
      if (!seen.insert(target).second) continue;
      curlConfig += "url = \"" + origin_ + target + "\"\noutput = \"" +
                    (root_ / "curl-out" / std::to_string(seen.size())).string() + "\"\n";
    }
    pictures_ = static_cast<int>(seen.size());
    write_file(root_ / "curl.cfg", curlConfig);
    ready_ = pictures_ > 0;
  }

  ~Setup() {
    stop_service();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  bool ready() const { return ready_; }
  // Pictures curl fetches.
  int pictures() const { return items_ == 0 ? pictures_ : items_ * kPicturesPerItem; }

  // The package job with the given number of picture connections (0: the default).
  int run_pack(int connections, long* maxRssKib, double* cpuSeconds = nullptr) {
    std::error_code ec;
    fs::remove_all(root_ / "out", ec);
    fs::create_directories(root_ / "out");
    const fs::path config = root_ / ("zuzi-" + std::to_string(connections) + ".json");
    write_file(config,
               "{\"itemServiceUrl\": \"" + origin_ +
                   "/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}\", "
                   "\"configServiceUrl\": \"" +
                   origin_ +
                   "/config?v={version}&u={account1}&k={account2}\", "
                   "\"crawlerConfigUrl\": \"" +
                   origin_ + "/crawler?v={version}&u={account1}&k={account2}\"" +
                   (connections > 0 ? ", \"pictureConnections\": " + std::to_string(connections)
                                    : std::string()) +
                   "}\n");
    return run_program(
        {std::string(ZUZI_BIN_DIR) + "/zuzi-cli", "pack", "--config", config.string(), "--items",
         items_file_.string(), "--out", (root_ / "out/package.csv").string()},
        {"ZUZI_HOME=" + (root_ / "home").string()}, maxRssKib, cpuSeconds);
  }

  // Regular files in a folder below the root whose names end with suffix.
  int count_files(const std::string& folder, const std::string& suffix) const {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++n;
      }
    }
    return n;
  }

  // One curl process: one picture after another over one connection, or parallel
  // transfers (at most `parallel` at once) when parallel is above 1.
  int run_curl(int parallel = 1) {
    std::error_code ec;
    fs::remove_all(root_ / "curl-out", ec);
    fs::create_directories(root_ / "curl-out");
    std::vector<std::string> args = {"curl", "-s", "-f", "-K", (root_ / "curl.cfg").string()};
    if (parallel > 1) {
      args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    }
    return run_program(args, {}, nullptr);
  }

 private:
  void stop_service() {
    if (servicePid_ > 0) {
      ::kill(servicePid_, SIGTERM);
      ::waitpid(servicePid_, nullptr, 0);
    }
    servicePid_ = -1;
  }

  bool start_service(const fs::path& folder) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    servicePid_ = ::fork();
    if (servicePid_ < 0) return false;
    if (servicePid_ == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      int log = ::open((root_ / "service.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      ::close(pipeFds[0]);
      std::string program = std::string(ZUZI_BIN_DIR) + "/zuzi-service";
      std::string rootArg = folder.string();
      std::string portArg = "0";
      std::string latencyArg = std::to_string(latencyMs_);
      ::execl(program.c_str(), program.c_str(), "--root", rootArg.c_str(), "--port",
              portArg.c_str(), "--latency", latencyArg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string line;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(pipeFds[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) return false;
    origin_ = "http://" + line.substr(prefix.size());
    return true;
  }

  int items_;
  int latencyMs_;
  int pictures_ = 0;
  fs::path items_file_;
  fs::path root_;
  std::string origin_;
  pid_t servicePid_ = -1;
  bool ready_ = false;
};

Setup& setup() {
  static Setup s(kItems);
  return s;
}

Setup& latency_setup() {
  static Setup s(kLatencyItems, kLatencyMs);
  return s;
}

Setup& sample_setup() {
  static Setup s(0, kLatencyMs);
  return s;
}

// zuzi-cli pack with state.range(0) picture connections; peak memory and CPU time per
// run as counters. With curlParallel above 0, every run is followed (outside the
// timing) by curl --parallel --parallel-max curlParallel on the same pictures, and the
// ratio of the two wall-clock times is a counter too.
void run_pack_case(benchmark::State& state, Setup& s, int curlParallel = 0) {
  if (!s.ready()) {
    state.SkipWithError("set-up failed (zuzi-service or zuzi-cli not built?)");
    return;
  }
  using Clock = std::chrono::steady_clock;
  long peak = 0;
  double cpu = 0;
  double packSeconds = 0;
  double curlSeconds = 0;
  for (auto _ : state) {
    long rss = 0;
    double runCpu = 0;
    const auto start = Clock::now();
    if (s.run_pack(static_cast<int>(state.range(0)), &rss, &runCpu) != 0) {
      state.SkipWithError("zuzi-cli pack failed");
      return;
    }
    packSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    peak = std::max(peak, rss);
    cpu += runCpu;
    if (curlParallel > 0) {
      state.PauseTiming();
      const auto curlStart = Clock::now();
      const int rc = s.run_curl(curlParallel);
      curlSeconds += std::chrono::duration<double>(Clock::now() - curlStart).count();
      state.ResumeTiming();
      if (rc != 0) {
        state.SkipWithError("curl failed");
        return;
      }
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["cpu_s"] = runs > 0 ? cpu / runs : 0;
  if (curlParallel > 0 && curlSeconds > 0) {
    state.counters["vs_curl_parallel"] = packSeconds / curlSeconds;
  }
}

// curl over one connection (state.range(0) 1) or with that many parallel transfers.
void run_curl_case(benchmark::State& state, Setup& s) {
  if (!s.ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (s.run_curl(static_cast<int>(state.range(0))) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  if (s.count_files("curl-out", "") != s.pictures()) {
    state.SkipWithError("curl did not save every picture");
  }
  state.counters["pictures"] = s.pictures();
}

void BM_LatencyPack(benchmark::State& state) {
  run_pack_case(state, latency_setup());
  if (latency_setup().count_files("out/package", ".tbi") +
          latency_setup().count_files("out/package/desc", "") !=
      kLatencyItems * kPicturesPerItem) {
    state.SkipWithError("the package does not hold every picture");
  }
}

void BM_LatencyCurl(benchmark::State& state) { run_curl_case(state, latency_setup()); }

// With 6 connections, against curl --parallel --parallel-max 6 run right after each job.
void BM_SamplePack(benchmark::State& state) {
  run_pack_case(state, sample_setup(), state.range(0) == 6 ? 6 : 0);
}

void BM_SampleCurl(benchmark::State& state) { run_curl_case(state, sample_setup()); }

// The job on the sample without latency: everything but the waiting; its CPU time is
// the cpu_s counter. A service of its own without latency, warmed up like the others.
void BM_SamplePackNoLatency(benchmark::State& state) {
  static Setup s(0, 0);
  run_pack_case(state, s);
}

void BM_ZuziCliPack(benchmark::State& state) {
  if (!setup().ready()) {
    state.SkipWithError("set-up failed (zuzi-service or zuzi-cli not built?)");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    long rss = 0;
    if (setup().run_pack(0, &rss) != 0) {
      state.SkipWithError("zuzi-cli pack failed");
      return;
    }
    peak = std::max(peak, rss);
  }
  // Every picture is in the package: main and SKU pictures as .tbi, the others in desc/.
  const int expected = kItems * kPicturesPerItem;
  if (setup().count_files("out/package", ".tbi") + setup().count_files("out/package/desc", "") !=
      expected) {
    state.SkipWithError("the package does not hold every picture");
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["pictures"] = kItems * kPicturesPerItem;
}

void BM_CurlSamePictures(benchmark::State& state) {
  if (!setup().ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (setup().run_curl() != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  if (setup().count_files("curl-out", "") != kItems * kPicturesPerItem) {
    state.SkipWithError("curl did not save every picture");
  }
  state.counters["pictures"] = kItems * kPicturesPerItem;
}

BENCHMARK(BM_CurlSamePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ZuziCliPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LatencyPack)
    ->Arg(1)
    ->Arg(6)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LatencyCurl)
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SamplePack)
    ->Arg(1)
    ->Arg(6)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SampleCurl)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SamplePackNoLatency)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
