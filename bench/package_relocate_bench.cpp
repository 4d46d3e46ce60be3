// Moving a package from a tmpfs to the disk against the commands a person would use:
// a package of 20,000 description pictures of about 60 KB (ZUZI_RELOCATE_PICTURES to
// change the count) made in /dev/shm, then, side by side in one run, `cp -r` of its
// folder to the disk followed by `sync`, and relocate_package of the package to the
// same disk (copy, one sync of the file system, the rewritten CSV). Each reports its
// wall-clock time; BM_RelocateAgainstCpSync reports both and their ratio
// (relocate / cp+sync), the goal being at most 1.5. Repetitions alternate which goes
// first (package_relocate_bench --benchmark_repetitions=4), and the machine's load
// average is a counter.
// The disk folder is the current folder's (ZUZI_RELOCATE_DISK to change it).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "package/csv_writer.h"
#include "package/package_reader.h"
#include "package/package_relocate.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPictureBytes = 60 * 1000;
constexpr int kPicturesPerRow = 10;

int picture_count() {
  const char* value = std::getenv("ZUZI_RELOCATE_PICTURES");
  const int n = value != nullptr ? std::atoi(value) : 0;
  return n > 0 ? n : 20000;
}

std::string hex_name(int i) {
  char name[33];
  std::snprintf(name, sizeof name, "%032x", i);
  return name;
}

// FOLDER/pkg.csv with its pictures and descriptions naming them; returns the CSV.
std::string make_package(const std::string& folder, int pictures) {
  const std::string desc = folder + "/pkg/desc";
  fs::create_directories(desc);
  std::mt19937_64 random(7);
  std::string bytes(kPictureBytes, '\0');
  std::string rows;
  std::string description;
  for (int i = 0; i < pictures; ++i) {
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(bytes.data() + at, &word, 8);
    }
    const std::string file = hex_name(i) + ".jpg";
    std::ofstream(desc + "/" + file, std::ios::binary) << bytes;
    description += "<img src=\"\"" + desc + "/" + file + "\"\">";
    if ((i + 1) % kPicturesPerRow == 0 || i + 1 == pictures) {
      for (int f = 0; f < zuzi::kCsvFieldCount; ++f) {
        if (f > 0) rows += '\t';
        if (f == zuzi::kCsvDescriptionColumn) {
          rows += '"';
          rows += description;
          rows += '"';
        } else {
          rows += '0';
        }
      }
      rows += '\n';
      description.clear();
    }
  }
  const std::string csv = folder + "/pkg.csv";
  std::ofstream(csv, std::ios::binary)
      << "\xFF\xFE"
      << zuzi::utf8_to_ucs2le(zuzi::gbk_to_utf8(zuzi::package_csv_header_gbk()) + rows);
  return csv;
}

double seconds_of(const std::function<bool()>& work) {
  ::sync();  // nothing of an earlier step left to write
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double load_average() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::string disk_folder() {
  const char* value = std::getenv("ZUZI_RELOCATE_DISK");
  const std::string base = value != nullptr && *value ? value : fs::current_path().string();
  return base + "/zuzi-relocate-bench-" + std::to_string(::getpid());
}

void BM_RelocateAgainstCpSync(benchmark::State& state) {
  struct stat shm {
  }, disk{};
  const std::string target = disk_folder();
  fs::create_directories(target);
  if (::stat("/dev/shm", &shm) != 0 || ::stat(target.c_str(), &disk) != 0 ||
      shm.st_dev == disk.st_dev) {
    fs::remove_all(target);
    state.SkipWithError("needs /dev/shm and a disk folder on another file system");
    return;
  }
  const int pictures = picture_count();
  // Which goes first alternates from one repetition to the next.
  static bool relocateFirst = false;
  for (auto _ : state) {
    const std::string source = "/dev/shm/zuzi-relocate-bench-" + std::to_string(::getpid());
    const std::string csv = make_package(source, pictures);
    double cpSeconds = 0;
    double relocateSeconds = 0;
    auto run_cp = [&] {
      cpSeconds = seconds_of([&] {
        const std::string command = "cp -r '" + source + "/pkg' '" + target + "/cp' && cp '" + csv +
                                    "' '" + target + "/cp.csv' && sync";
        return std::system(command.c_str()) == 0;
      });
    };
    // relocate_package takes the package away from the tmpfs: it goes second unless
    // this round starts with it, in which case cp copies the package's new place back.
    zuzi::RelocateRequest request;
    request.from = csv;
    request.to = target + "/moved.csv";
    std::string failure;
    auto run_relocate = [&] {
      relocateSeconds = seconds_of([&] {
        const zuzi::RelocateResult r = zuzi::relocate_package(request, {});
        if (!r.ok) failure = r.message;
        return r.ok && r.copied;
      });
    };
    if (relocateFirst) {
      // cp then copies from a tmpfs copy kept aside for it.
      std::system(("cp -r '" + source + "' '" + source + "-cp'").c_str());
      run_relocate();
      fs::rename(source + "-cp", source);
      run_cp();
    } else {
      run_cp();
      run_relocate();
    }
    state.SetIterationTime(relocateSeconds);
    state.counters["relocate_s"] = relocateSeconds;
    state.counters["cp_sync_s"] = cpSeconds;
    state.counters["ratio"] = cpSeconds > 0 ? relocateSeconds / cpSeconds : -1;
    state.counters["relocate_first"] = relocateFirst ? 1 : 0;
    state.counters["load1"] = load_average();
    state.counters["pictures"] = pictures;
    fs::remove_all(source);
    fs::remove_all(target + "/cp");
    fs::remove(target + "/cp.csv");
    fs::remove_all(target + "/moved");
    fs::remove(target + "/moved.csv");
    if (!failure.empty() || relocateSeconds < 0 || cpSeconds < 0) {
      state.SkipWithError(("a step failed: " + failure).c_str());
      break;
    }
    relocateFirst = !relocateFirst;
  }
  fs::remove_all(target);
}
BENCHMARK(BM_RelocateAgainstCpSync)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
