// Kept-alive GET requests of a 2 KiB JSON body from a local server: http_get against
// libcurl's easy interface reusing its connection, same server, same run. Compare
// items_per_second (requests per second) of the two.
// On a busy machine compare medians of interleaved runs:
//   --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "core/settings.h"
#include "server_process.h"
#include "util/http_get.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tls.h"

namespace {

// Times 2000 sequential requests per iteration through http_get and through libcurl, both against
// one local server that answers with the same body. The server runs in a process of its own,
// created by the first call of server(), which main makes before anything else could start a
// thread. Both benchmarks check the body length, so a short or failed answer is reported instead
// of counted as a fast one.
constexpr int kRequests = 2000;

std::string json_body() {
  std::string body = "{\"item_get_response\":{\"item\":{\"num_iid\":\"1\",\"desc\":\"";
  // The 52 bytes so far, 1992 of filling and the 4 closing bytes make exactly 2048, the length
  // both benchmarks expect.
  body.append(2048 - body.size() - 4, 'x');
  body += "\"}}}";
  return body;
}

zuzi::bench::ServerProcess& server() {
  static zuzi::bench::ServerProcess process([](const zuzi::test::Request&) {
    static const zuzi::test::Reply reply = zuzi::test::Reply::whole(
        zuzi::test::http_response(json_body(), "Content-Type: application/json\r\n"));
    return reply;
  });
  return process;
}

std::string address() {
  return "http://127.0.0.1:" + std::to_string(server().port()) + "/item?id=1";
}

void BM_HttpGet_Ours(benchmark::State& state) {
  const std::string url = address();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      zuzi::HttpResult* r = zuzi::http_get(url.c_str(), nullptr, 1, 0);
      if (r->ok != 1 || r->bodyLength != 2048) state.SkipWithError("fetch failed");
      // Freed inside the loop, so the cost of the result object belongs to the measured request.
      zuzi::http_result_free(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the full
// byte count makes it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_HttpGet_Libcurl(benchmark::State& state) {
  const std::string url = address();
  // One handle serves all requests, because libcurl keeps the open connection in the handle.
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      body.clear();
      if (curl_easy_perform(curl) != CURLE_OK || body.size() != 2048) {
        state.SkipWithError("curl failed");
      }
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kRequests);
}

// Wall-clock rates: CPU time would leave out the waiting for the server.
BENCHMARK(BM_HttpGet_Ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_HttpGet_Libcurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  server();  // forked before any other thread starts
  // core_startup does not run here, so main does the settings and socket pool steps itself.
  zuzi::settings_install(zuzi::default_settings());
  zuzi::socket_pool_init();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
