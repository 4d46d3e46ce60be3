// TLS handshakes against a local server whose certificate comes from a test CA:
// one client context made at start-up and shared, against a context made for every
// connection (which reloads the trusted roots each time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/settings.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "util/tcp_connect.h"
#include "util/tls.h"

namespace {

// Keeps the test CA, the loopback server and the CA file on disk alive together, since the
// per-connection mode reads the trusted roots again for each handshake.
struct Fixture {
  zuzi::test::TestCa ca = zuzi::test::make_test_ca();
  std::string caFile;
  // Must stay declared after ca: members are initialized in declaration order, and the server's
  // certificate is signed from ca.
  zuzi::test::ScriptedServer server{0, zuzi::test::make_server_identity(ca, {"localhost"})};
  Fixture() {
    char tmpl[] = "/tmp/zuzi-tls-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    caFile = tmpl;
    zuzi::test::write_text_file(caFile, ca.certificatePem);
    zuzi::Settings s = zuzi::default_settings();
    s.caFile = caFile;
    // Installed before tls_init so that the client set-up sees caFile.
    zuzi::settings_install(s);
    std::string error;
    if (!zuzi::tls_init(&error)) std::fprintf(stderr, "%s\n", error.c_str());
  }
  ~Fixture() { unlink(caFile.c_str()); }
};

Fixture& fixture() {
  // Built on the first call and shared by both benchmarks; the CA file is removed at exit.
  static Fixture f;
  return f;
}

void handshakes(benchmark::State& state, bool shared) {
  zuzi::tls_set_shared_context(shared);
  // Fetched before the loop, so building the fixture is not timed.
  const int port = fixture().server.port();
  for (auto _ : state) {
    char error[zuzi::CONNECT_ERROR_SIZE] = {};
    zuzi::TlsConnection* conn = zuzi::tls_connect("localhost", port, error, sizeof error);
    if (conn == nullptr) {
      state.SkipWithError(error);
      break;
    }
    zuzi::tls_close(conn);
  }
  // Also reached after a failed connection, because the loop breaks instead of returning.
  zuzi::tls_set_shared_context(true);
  state.SetItemsProcessed(state.iterations());
}

void BM_TlsHandshake_SharedContext(benchmark::State& state) { handshakes(state, true); }
void BM_TlsHandshake_ContextPerConnection(benchmark::State& state) { handshakes(state, false); }

// Wall-clock time includes waiting for the server's half of the handshake, which this thread's CPU
// time would leave out.
BENCHMARK(BM_TlsHandshake_SharedContext)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();
BENCHMARK(BM_TlsHandshake_ContextPerConnection)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
