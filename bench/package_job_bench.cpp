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

#include <algorithm>
#include <chrono>
#include <string>

#include "pack_setup.h"

namespace {

constexpr int kItems = 200;
constexpr int kLatencyItems = 40;
constexpr int kLatencyMs = 20;
using zuzi::bench::kPicturesPerItem;
using zuzi::bench::Setup;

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
