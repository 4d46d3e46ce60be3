// Pictures fetched into files over a kept-alive connection from a local server:
// image_fetch against libcurl's easy interface reusing its connection, same server,
// same run (500 pictures of 100 KiB per iteration). The peak resident size after the
// 100 KiB pictures and after 5 MiB pictures shows whether memory grows with the
// picture size (the server runs in another process).
// On a busy machine compare medians of interleaved runs:
//   --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "server_process.h"
#include "util/image_fetch.h"
#include "util/log.h"
#include "util/socket_pool.h"

namespace {

constexpr int kPictures = 500;
constexpr int kLargePictures = 20;

std::string picture(size_t size) {
  std::string p("\xFF\xD8\xFF\xE0", 4);
  p.resize(size, 'j');
  return p;
}

zuzi::bench::ServerProcess& server() {
  static zuzi::bench::ServerProcess process([](const zuzi::test::Request& req) {
    static const zuzi::test::Reply small =
        zuzi::test::Reply::whole(zuzi::test::http_response(picture(100 * 1024)));
    static const zuzi::test::Reply large =
        zuzi::test::Reply::whole(zuzi::test::http_response(picture(5 * 1024 * 1024)));
    return req.target.rfind("/large", 0) == 0 ? large : small;
  });
  return process;
}

std::string folder() {
  static std::string path = [] {
    // In memory when possible, so that disk write-back does not blur the comparison.
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/zuzi-image-bench-XXXXXX"
                                                     : "/tmp/zuzi-image-bench-XXXXXX";
    return std::string(mkdtemp(tmpl.data()));
  }();
  return path;
}

std::string address(const char* name) {
  return "http://127.0.0.1:" + std::to_string(server().port()) + "/" + name;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void fetch_ours(benchmark::State& state, const std::string& url, int count) {
  char error[zuzi::IMAGE_ERROR_SIZE];
  for (int i = 0; i < count; ++i) {
    std::string path = folder() + "/ours" + std::to_string(i % 50) + ".tbi";
    if (zuzi::image_fetch(url.c_str(), path.c_str(), error, sizeof error, 1, 0) != 1) {
      state.SkipWithError(error);
      return;
    }
  }
}

size_t to_file(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

void fetch_curl(benchmark::State& state, CURL* curl, const std::string& url, int count) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
  for (int i = 0; i < count; ++i) {
    std::string path = folder() + "/curl" + std::to_string(i % 50) + ".tbi";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
    CURLcode rc = curl_easy_perform(curl);
    std::fclose(f);
    if (rc != CURLE_OK) {
      state.SkipWithError("curl failed");
      return;
    }
  }
}

void BM_ImageFetch_Ours(benchmark::State& state) {
  const std::string url = address("small.jpg");
  for (auto _ : state) fetch_ours(state, url, kPictures);
  state.SetItemsProcessed(state.iterations() * kPictures);
  state.SetBytesProcessed(state.iterations() * kPictures * 100 * 1024);
  state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}

void BM_ImageFetch_Libcurl(benchmark::State& state) {
  const std::string url = address("small.jpg");
  CURL* curl = curl_easy_init();
  for (auto _ : state) fetch_curl(state, curl, url, kPictures);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kPictures);
  state.SetBytesProcessed(state.iterations() * kPictures * 100 * 1024);
}

// Runs after the 100 KiB benchmark of ours: the peak must not move with 50 times
// larger pictures.
void BM_ImageFetch_Ours_Large(benchmark::State& state) {
  const long before = peak_rss_kib();
  const std::string url = address("large.jpg");
  for (auto _ : state) fetch_ours(state, url, kLargePictures);
  state.SetItemsProcessed(state.iterations() * kLargePictures);
  state.counters["peak_rss_kib_before"] = static_cast<double>(before);
  state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}

BENCHMARK(BM_ImageFetch_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImageFetch_Ours_Large)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ImageFetch_Libcurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  server();  // forked before any other thread starts
  zuzi::settings_install(zuzi::default_settings());
  zuzi::socket_pool_init();
  zuzi::set_log_sink([](std::string_view) {});
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  std::string cmd = "rm -rf '" + folder() + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
