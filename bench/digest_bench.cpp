// md5_hex against OpenSSL's MD5 (digest plus the same hexadecimal formatting).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <string>

#include "util/digest.h"

namespace {

// Times md5_hex and OpenSSL's MD5 on identical buffers and reports bytes per second for each. The
// buffer is filled from the byte index alone, so both sides hash the same data: index 1 gives
// 0x9E, index 2 gives 0x3C. It is built before the timed loop and does not count.
std::string payload(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
  return data;
}

void BM_md5_hex(benchmark::State& state) {
  std::string data = payload(static_cast<size_t>(state.range(0)));
  char out[33];
  for (auto _ : state) {
    zuzi::md5_hex(data.data(), static_cast<int32_t>(data.size()), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_openssl_md5(benchmark::State& state) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string data = payload(static_cast<size_t>(state.range(0)));
  char out[33];
  for (auto _ : state) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    for (int i = 0; i < 16; ++i) {
      // High half first: 0x3C becomes '3', then 'C'.
      out[2 * i] = kHex[digest[i] >> 4];
      out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = '\0';
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// With MD5's padding 64 bytes take two blocks and 1024 take 17, so the smallest size shows the
// fixed cost per call best.
BENCHMARK(BM_md5_hex)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_openssl_md5)->Arg(64)->Arg(1024)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
