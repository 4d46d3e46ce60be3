// zuzi-service on a catalog, for the benchmarks that set a program against another on
// the same items: a generated catalog of items (10 pictures each, 50 to 150 KiB of
// random bytes after a JPEG start, or none) or the bundled sample, its items loaded into
// a warm cache once, and the `zuzi-cli pack` / `zuzi-cli load` runs and curl runs on it.
// Header-only; used by package_job_bench and window_bench.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zuzi::bench {

namespace fs = std::filesystem;

constexpr int kMainPictures = 5;
constexpr int kSkuPictures = 2;
constexpr int kDescPictures = 3;
constexpr int kPicturesPerItem = kMainPictures + kSkuPictures + kDescPictures;

inline bool write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

inline std::string picture_name(int item, int j) {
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
inline int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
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

constexpr int kWarmBatch = 250;

// How a Setup's catalog is made.
struct SetupOptions {
  int items = 0;  // 0: the bundled sample
  int latencyMs = 0;
  // Pictures of each generated item (kPicturesPerItem or 0); without pictures the cache
  // is warmed with `zuzi-cli load` instead of a package job.
  int picturesPerItem = kPicturesPerItem;
  long long firstId = 700000000;
  // The state folder (ZUZI_HOME) of the runs; empty: "home" below the Setup's own folder.
  fs::path home;
};

// One service on a catalog, and the files both contenders need: a generated catalog of
// `items` items, or the bundled sample when `items` is 0.
class Setup {
 public:
  explicit Setup(int itemCount, int latencyMs = 0)
      : Setup(SetupOptions{itemCount, latencyMs, kPicturesPerItem, 700000000, {}}) {}
  explicit Setup(const SetupOptions& options)
      : items_(options.items),
        latencyMs_(options.latencyMs),
        picturesPerItem_(options.picturesPerItem),
        home_(options.home) {
    char pattern[] = "/tmp/zuzi-pack-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    if (home_.empty()) home_ = root_ / "home";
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
      for (int j = 0; j < picturesPerItem_; ++j) {
        std::string body(static_cast<size_t>(size(random)), '\0');
        for (char& c : body) c = static_cast<char>(byte(random));
        body[0] = '\xFF';
        body[1] = '\xD8';
        write_file(service / "site/b" / picture_name(i, j), body);
      }
    }
    if (!start_service(service)) return;

    std::string items;
    // The same items in lists of kWarmBatch: the loading worker pauses between fetched
    // items of longer lists.
    std::vector<std::string> batches;
    std::string curlConfig;
    for (int i = 0; i < items_; ++i) {
      const std::string id = std::to_string(options.firstId + i);
      std::string json = "{\"num_iid\": " + id + ", \"title\": \"bench item " + id +
                         "\", \"cid\": 50010850, \"location\": {\"state\": \"zj\", \"city\": "
                         "\"hz\"}, \"price\": \"19.90\", \"num\": 10, \"valid_thru\": 7, "
                         "\"has_invoice\": false, \"has_warranty\": false, \"props\": \"\", "
                         "\"props_name\": \"\", \"input_pids\": \"\", \"input_str\": \"\", "
                         "\"property_alias\": \"\", \"item_imgs\": {\"item_img\": [";
      std::string desc = "<p>bench</p>";
      std::string sku;
      for (int j = 0; j < picturesPerItem_; ++j) {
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
      if (i % kWarmBatch == 0) batches.emplace_back();
      batches.back() += "http://item.taobao.com/item.htm?id=" + id + "\n";
    }
    items_file_ = root_ / "items.txt";
    write_file(items_file_, items);
    write_file(root_ / "curl.cfg", curlConfig);
    fs::create_directories(home_);
    // Loads the items into the cache once, so that the measured runs are the package job
    // (or the loading of cached items).
    if (picturesPerItem_ > 0) {
      ready_ = run_pack(0, nullptr) == 0;
      return;
    }
    for (size_t b = 0; b < batches.size(); ++b) {
      const fs::path batch = root_ / ("warm-" + std::to_string(b) + ".txt");
      write_file(batch, batches[b]);
      if (run_load(nullptr, batch) != 0) return;
    }
    ready_ = true;
  }

  // The bundled sample: its items, and for curl the pictures a package job asks for
  // (read from the service's access log after one job).
  void set_up_sample() {
    const fs::path service = fs::path(ZUZI_SOURCE_DIR) / "service/sample";
    items_file_ = service / "items.txt";
    if (!start_service(service)) return;
    fs::create_directories(home_);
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
  int pictures() const { return items_ == 0 ? pictures_ : items_ * picturesPerItem_; }
  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  const fs::path& items_file() const { return items_file_; }

  // The settings file of the runs with the given number of picture connections (0: the
  // default), written on each call.
  fs::path config(int connections) const {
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
    return config;
  }

  // The package job with the given number of picture connections (0: the default).
  int run_pack(int connections, long* maxRssKib, double* cpuSeconds = nullptr) {
    std::error_code ec;
    fs::remove_all(root_ / "out", ec);
    fs::create_directories(root_ / "out");
    return run_program(
        {std::string(ZUZI_BIN_DIR) + "/zuzi-cli", "pack", "--config", config(connections).string(),
         "--items", items_file_.string(), "--out", (root_ / "out/package.csv").string()},
        {"ZUZI_HOME=" + home_.string()}, maxRssKib, cpuSeconds);
  }

  // `zuzi-cli load` of the items, or of another list (the rows it lists go to /dev/null).
  int run_load(long* maxRssKib, const fs::path& list = {}) {
    return run_program({std::string(ZUZI_BIN_DIR) + "/zuzi-cli", "load", "--config",
                        config(0).string(), (list.empty() ? items_file_ : list).string()},
                       {"ZUZI_HOME=" + home_.string()}, maxRssKib);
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
  int picturesPerItem_;
  int pictures_ = 0;
  fs::path home_;
  fs::path items_file_;
  fs::path root_;
  std::string origin_;
  pid_t servicePid_ = -1;
  bool ready_ = false;
};

}  // namespace zuzi::bench
