// normalise_image against the `convert` command doing the same work: the same
// flattening and the same JPEG qualities, one encoding per quality until one fits
// (a `convert` process per encoding, as a script would run it), and, as a second
// reference, one `convert` that searches the quality itself (-define jpeg:extent).
//
// Fixtures (made with `convert`, outside the timing): a photo-like JPEG of about
// 600 KB (quality 92) and a transparent PNG of about 2 MB.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "package/image_normalise.h"

namespace {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

struct Fixtures {
  std::string dir;
  std::string photo;  // JPEG, quality 92
  std::string alpha;  // PNG with transparency
  bool ok = false;

  Fixtures() {
    char tmpl[] = "/tmp/zuzi-normalise-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    photo = dir + "/photo.jpg";
    alpha = dir + "/alpha.png";
    ok = run({"convert", "-size", "1150x870", "-seed", "1", "plasma:fractal", "-attenuate", "0.3",
              "+noise", "Gaussian", "-quality", "92", photo}) == 0 &&
         run({"convert", "-size", "1100x860", "-seed", "2", "plasma:fractal", "(", "-size",
              "1100x860", "radial-gradient:", ")", "-alpha", "off", "-compose", "copy_opacity",
              "-composite", "-depth", "8", alpha}) == 0;
  }
  ~Fixtures() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

const std::string& fixture(int which) { return which == 0 ? fixtures().photo : fixtures().alpha; }

// The qualities normalise_image tries for the fixture: from 2 below its stored
// quality (95 when unknown) down in steps of 2, above 50.
int first_quality(int which) { return which == 0 ? 90 : 95; }

void BM_NormaliseImage(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  if (!fixtures().ok) {
    state.SkipWithError("fixtures could not be made with convert");
    return;
  }
  zuzi::image_library_start("");
  const std::string work = fixtures().dir + "/work.tbi";
  int encodings = 0;
  int quality = 0;
  int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(fixture(which), work, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    zuzi::NormaliseResult r = zuzi::normalise_image(work.c_str(), zuzi::kPictureByteLimit);
    encodings = r.encodings;
    quality = r.quality;
    benchmark::DoNotOptimize(r);
  }
  written = size_of(work);
  state.counters["input_bytes"] = static_cast<double>(size_of(fixture(which)));
  state.counters["output_bytes"] = static_cast<double>(written);
  state.counters["encodings"] = encodings;
  state.counters["quality"] = quality;
}

// One `convert` per quality, the same flattening, stopping at the first fit.
void BM_ConvertSameSteps(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  if (!fixtures().ok) {
    state.SkipWithError("fixtures could not be made with convert");
    return;
  }
  const std::string out = fixtures().dir + "/convert.jpg";
  int encodings = 0;
  int quality = 0;
  for (auto _ : state) {
    encodings = 0;
    quality = 0;
    for (int q = first_quality(which); q > 50; q -= 2) {
      std::vector<std::string> args = {"convert", fixture(which)};
      if (which == 1) args.insert(args.end(), {"-alpha", "remove"});
      args.insert(args.end(), {"-compress", "JPEG", "-quality", std::to_string(q), "jpeg:" + out});
      run(args);
      ++encodings;
      if (size_of(out) <= zuzi::kPictureByteLimit) {
        quality = q;
        break;
      }
    }
  }
  state.counters["output_bytes"] = static_cast<double>(size_of(out));
  state.counters["encodings"] = encodings;
  state.counters["quality"] = quality;
}

// One `convert` that finds the quality itself.
void BM_ConvertJpegExtent(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  if (!fixtures().ok) {
    state.SkipWithError("fixtures could not be made with convert");
    return;
  }
  const std::string out = fixtures().dir + "/extent.jpg";
  for (auto _ : state) {
    std::vector<std::string> args = {"convert", fixture(which)};
    if (which == 1) args.insert(args.end(), {"-alpha", "remove"});
    args.insert(args.end(), {"-define", "jpeg:extent=" + std::to_string(zuzi::kPictureByteLimit),
                             "jpeg:" + out});
    run(args);
  }
  state.counters["output_bytes"] = static_cast<double>(size_of(out));
}

// 0: the photo-like JPEG, 1: the transparent PNG.
BENCHMARK(BM_NormaliseImage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ConvertSameSteps)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ConvertJpegExtent)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
