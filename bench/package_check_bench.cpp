// The package check of a 1000-item package: its form and files alone (kFiles, what the
// check looked at before the item rules), with the item rules and every picture's
// structure (kRules, what `zuzi-cli check` does), and with every picture decoded
// (kDecode, `check --decode`). RulesAgainstFiles runs the first two in turns within one
// run and reports their ratio; the goal is at most 1.2. A check keeps what it found of
// each picture (picture_verdicts.h), as the package job does, so that the next one
// reads only the pictures changed since: FirstLookAgainstFiles removes that record
// before each kRules check, for the figure of a package nothing has looked at, and
// ChangedFoldersAgainstFiles adds and removes a file in both folders before each, as
// the package job's last renames do just before it keeps the record (the folders are
// listed again, the pictures trusted).
//
// The package: 1000 rows as the package job writes them (two SKUs, a description of
// about 600 characters), 7 .tbi pictures and 3 description pictures a row, each a JPEG of
// 400x400 (10000 files, about 15 KB each), in a temporary folder made once.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <wand/MagickWand.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "package/csv_writer.h"
#include "package/image_normalise.h"
#include "package/package_check.h"
#include "package/package_reader.h"
#include "package/picture_verdicts.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using zuzi::PackageCheckDepth;

constexpr int kItems = 1000;
constexpr int kTbiPerItem = 7;
constexpr int kDescPerItem = 3;

struct WandDeleter {
  void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
struct PixelWandDeleter {
  void operator()(PixelWand* w) const { DestroyPixelWand(w); }
};

// A JPEG of 400x400 whose colour follows seed.
std::string jpeg(int seed) {
  std::unique_ptr<MagickWand, WandDeleter> wand(NewMagickWand());
  std::unique_ptr<PixelWand, PixelWandDeleter> colour(NewPixelWand());
  char colourText[32];
  std::snprintf(colourText, sizeof colourText, "rgb(%d,%d,%d)", seed * 37 % 256, seed * 91 % 256,
                seed * 53 % 256);
  PixelSetColor(colour.get(), colourText);
  MagickNewImage(wand.get(), 400, 400, colour.get());
  MagickAddNoiseImage(wand.get(), UniformNoise);
  MagickSetImageFormat(wand.get(), "JPEG");
  MagickSetImageCompressionQuality(wand.get(), 80);
  size_t length = 0;
  unsigned char* blob = MagickGetImageBlob(wand.get(), &length);
  std::string bytes(reinterpret_cast<char*>(blob), length);
  MagickRelinquishMemory(blob);
  return bytes;
}

std::string hex_name(int item, int j) {
  char name[40];
  std::snprintf(name, sizeof name, "%016x%016x", item + 1, j + 1);
  return name;
}

// The package, made on first use and removed at exit.
class Package {
 public:
  static const Package& get() {
    static Package package;
    return package;
  }
  ~Package() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& csv() const { return csv_; }

 private:
  Package() {
    zuzi::image_library_start("");
    root_ = fs::temp_directory_path() / ("zuzi-check-bench-" + std::to_string(::getpid()));
    const fs::path folder = root_ / "包";
    // The state folder, where checks keep what they found.
    ::setenv("ZUZI_HOME", (root_ / "state").c_str(), 1);
    fs::create_directories(folder / "desc");
    std::vector<std::string> pictures;
    for (int seed = 0; seed < 16; ++seed) pictures.push_back(jpeg(seed));
    const std::string header = zuzi::gbk_to_utf8(zuzi::package_csv_header_gbk());
    std::string text = header;
    for (int item = 0; item < kItems; ++item) {
      std::vector<std::string> f(60, "0");
      f[0] = "\"示例 陶瓷马克杯 大容量办公室水杯 " + std::to_string(item) + "\"";
      f[7] = "39.90";
      f[9] = "29";
      f[30] = "\"39.90:11::1627207:28341;20509:28383;39.90:18::1627207:28340;20509:28383\"";
      f[34] = "\"1627207:28341:曜石黑;1627207:28340:月光白\"";
      f[21] = "\"20000:3275069;1627207:28341;1627207:28340\"";
      std::string picture;
      for (int j = 0; j < kTbiPerItem; ++j) {
        const std::string name = hex_name(item, j);
        write(folder / (name + ".tbi"), pictures[static_cast<size_t>((item + j) % 16)]);
        picture += name + ":1:" + std::to_string(j) + ":|;";
      }
      f[28] = "\"" + picture + "\"";
      std::string desc = "<p style=\"\"text-align:center\"\">" + std::string(400, 'x') + "</p>";
      for (int j = 0; j < kDescPerItem; ++j) {
        const std::string file = hex_name(item, 100 + j) + ".jpg";
        write(folder / "desc" / file, pictures[static_cast<size_t>((item + j + 5) % 16)]);
        desc += "<p><img src=\"\"" + (folder / "desc" / file).string() + "\"\"></p>";
      }
      f[20] = "\"" + desc + "\"";
      for (size_t i = 0; i < f.size(); ++i) text += (i ? "\t" : "") + f[i];
      text += "\n";
    }
    csv_ = (root_ / "包.csv").string();
    write(csv_, "\xFF\xFE" + zuzi::utf8_to_ucs2le(text));
    // Older than a second, as a package is by the time its seller checks it: what a
    // check finds of a file changed within the second before it is not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  fs::path root_;
  std::string csv_;
};

double check_seconds(const std::string& csv, PackageCheckDepth depth, int* findings) {
  const auto start = std::chrono::steady_clock::now();
  const zuzi::PackageCheckResult result = zuzi::check_package_file(csv, std::nullopt, "", depth);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  *findings = result.findings;
  return took.count();
}

void Check(benchmark::State& state) {
  const Package& package = Package::get();
  const auto depth = static_cast<PackageCheckDepth>(state.range(0));
  int findings = 0;
  for (auto _ : state) {
    state.SetIterationTime(check_seconds(package.csv(), depth, &findings));
  }
  if (findings != 0) state.SkipWithError("the package has findings");
  state.counters["items"] = kItems;
  state.counters["pictures"] = kItems * (kTbiPerItem + kDescPerItem);
}
BENCHMARK(Check)
    ->ArgName("depth")
    ->Arg(static_cast<int>(PackageCheckDepth::kFiles))
    ->Arg(static_cast<int>(PackageCheckDepth::kRules))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Check)
    ->ArgName("depth")
    ->Arg(static_cast<int>(PackageCheckDepth::kDecode))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// kFiles and kRules in turns, so that both meet the same load, with beforeRules run
// (untimed) before each kRules check; the ratio of their sums.
void rules_against_files(benchmark::State& state, const std::function<void()>& beforeRules) {
  const Package& package = Package::get();
  double files = 0;
  double rules = 0;
  int findings = 0;
  for (auto _ : state) {
    const double f = check_seconds(package.csv(), PackageCheckDepth::kFiles, &findings);
    beforeRules();
    const double r = check_seconds(package.csv(), PackageCheckDepth::kRules, &findings);
    files += f;
    rules += r;
    state.SetIterationTime(f + r);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files_ms"] = files / n * 1000;
  state.counters["rules_ms"] = rules / n * 1000;
  state.counters["ratio"] = rules / files;
}

// The package folder of the benchmark's package, ending in '/'.
std::string package_folder() {
  const std::string& csv = Package::get().csv();
  return csv.substr(0, csv.size() - 4) + "/";
}

void RulesAgainstFiles(benchmark::State& state) {
  rules_against_files(state, [] {});
}
BENCHMARK(RulesAgainstFiles)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// With the kept record removed before each kRules check.
void FirstLookAgainstFiles(benchmark::State& state) {
  const std::string record = zuzi::PictureVerdicts::record_path(package_folder());
  rules_against_files(state, [&record] { std::filesystem::remove(record); });
}
BENCHMARK(FirstLookAgainstFiles)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// With a file added to and removed from both folders before each kRules check.
void ChangedFoldersAgainstFiles(benchmark::State& state) {
  const std::string folder = package_folder();
  rules_against_files(state, [&folder] {
    for (const std::string& in : {folder, folder + "desc/"}) {
      std::ofstream(in + "renamed.tmp").put('x');
      std::filesystem::remove(in + "renamed.tmp");
    }
  });
}
BENCHMARK(ChangedFoldersAgainstFiles)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
