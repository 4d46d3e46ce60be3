// HashMap put and get of picture-address keys against std::unordered_map<std::string, ...>.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/hash_map.h"

namespace {

// Times filling and reading a HashMap and a std::unordered_map with the same 100000 address
// strings, and the two hash functions alone. The benchmarks take their keys from
// picture_addresses, which builds them once, on first use and before the timed loop. The put
// benchmarks build and destroy a map in each iteration; the get benchmarks fill one map beforehand
// and time only lookups of keys that were put in.
constexpr int kKeys = 100000;

const std::vector<std::string>& picture_addresses() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(kKeys);
    unsigned seed = 12345;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < kKeys; ++i) {
      char id[24];
      for (int j = 0; j < 20; ++j) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short cycles, so the pick uses the
        // bits from 16 up; 62 is the length of alphabet.
        id[j] = alphabet[(seed >> 16) % 62];
      }
      id[20] = '\0';
      // Stays between 2200000000 and 2289999999, so it fits 32 bits and has ten digits: i = 2
      // gives 2200015838.
      unsigned shop = 2200000000u + static_cast<unsigned>(i) * 7919u % 90000000u;
      char key[160];
      std::snprintf(key, sizeof key, "https://img.alicdn.com/imgextra/i%d/%u/O1CN01%s_!!%u.jpg",
                    i % 4 + 1, shop, id, shop);
      k.emplace_back(key);
    }
    return k;
  }();
  return keys;
}

void BM_hash_map_put(benchmark::State& state) {
  const auto& keys = picture_addresses();
  for (auto _ : state) {
    zuzi::HashMap* map = zuzi::hash_map_new(zuzi::str_hash, zuzi::str_equal, 32, 0.75f);
    // The strdup is part of the measured time, as the std::string copy is on the other side. The
    // map's own address serves as a value that is not null.
    for (const std::string& k : keys) zuzi::hash_map_put(map, strdup(k.c_str()), map);
    benchmark::DoNotOptimize(map->count);
    zuzi::hash_map_free(map, 0);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void BM_unordered_map_put(benchmark::State& state) {
  const auto& keys = picture_addresses();
  for (auto _ : state) {
    // Declared inside the loop so that its destruction is timed too, like hash_map_free above.
    std::unordered_map<std::string, void*> map;
    for (const std::string& k : keys) map.emplace(k, &map);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void BM_hash_map_get(benchmark::State& state) {
  const auto& keys = picture_addresses();
  zuzi::HashMap* map = zuzi::hash_map_new(zuzi::str_hash, zuzi::str_equal, 32, 0.75f);
  for (const std::string& k : keys) zuzi::hash_map_put(map, strdup(k.c_str()), map);
  for (auto _ : state) {
    size_t found = 0;
    // The stored values are not null, so a non-null result counts as a hit.
    for (const std::string& k : keys) found += zuzi::hash_map_get(map, k.c_str()) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  zuzi::hash_map_free(map, 0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void BM_unordered_map_get(benchmark::State& state) {
  const auto& keys = picture_addresses();
  std::unordered_map<std::string, void*> map;
  for (const std::string& k : keys) map.emplace(k, &map);
  for (auto _ : state) {
    size_t found = 0;
    for (const std::string& k : keys) found += map.find(k) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

// The hashing alone, for reading the figures above.
void BM_str_hash(benchmark::State& state) {
  const auto& keys = picture_addresses();
  for (auto _ : state) {
    uint32_t sum = 0;
    // str_hash gets a bare pointer and has to find the end of the text itself, while std::hash
    // below is given the length.
    for (const std::string& k : keys) sum += zuzi::str_hash(k.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void BM_std_hash(benchmark::State& state) {
  const auto& keys = picture_addresses();
  std::hash<std::string> hash;
  for (auto _ : state) {
    size_t sum = 0;
    for (const std::string& k : keys) sum += hash(k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

BENCHMARK(BM_str_hash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_hash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hash_map_put)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unordered_map_put)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_hash_map_get)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unordered_map_get)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
