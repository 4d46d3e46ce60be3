// str_replace_all on a large description: one pass, linear in the text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "util/text.h"

namespace {

// A description of about `kib` KiB with `occurrences` picture addresses spread through it.
std::string description(int kib, int occurrences) {
  std::string filler;
  for (int i = 0; filler.size() < static_cast<size_t>(kib) * 1024; ++i) {
    filler += "<p style=\"margin:0\">\xD6\xD0\xCE\xC4 text of the item, line " + std::to_string(i) +
              "</p>";
  }
  std::string text;
  size_t step = filler.size() / static_cast<size_t>(occurrences);
  for (int i = 0; i < occurrences; ++i) {
    text.append(filler, static_cast<size_t>(i) * step, step);
    text += "<img src=\"https://img.alicdn.com/imgextra/i1/" + std::to_string(i) + ".jpg\">";
  }
  return text;
}

void BM_str_replace_all(benchmark::State& state) {
  int kib = static_cast<int>(state.range(0));
  std::string text = description(kib, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    char* out = zuzi::str_replace_all(text.c_str(), "https://img.alicdn.com/imgextra/i1/",
                                      "/home/seller/out/pack/desc/");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}

// The 200 KiB case with 300 occurrences, then the same density at other sizes to show
// that the time grows linearly with the text.
BENCHMARK(BM_str_replace_all)
    ->Args({200, 300})
    ->Args({50, 75})
    ->Args({100, 150})
    ->Args({400, 600})
    ->Args({800, 1200})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
