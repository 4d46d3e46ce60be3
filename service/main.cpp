// zuzi-service: the item-data service, the configuration service and a sample
// marketplace, all served from one folder.
//
//   zuzi-service [--root DIR] [--port N] [--bind ADDR] [--latency MS]
//
// Without --root it serves the sample installed beside it (PREFIX/share/zuzi/sample).
// Binds 127.0.0.1:18765 unless told otherwise; --port 0 takes a free port. --latency
// holds every answer MS milliseconds before its first byte, as a distant host would. The first
// line on standard output is "listening on ADDR:PORT". SIGINT and SIGTERM stop it.
// An access line per request goes to standard error.
#include <httplib.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wand/MagickWand.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/process.h"
#include "core/remote_config.h"
#include "service/endpoints.h"
#include "service/site_pages.h"
#include "startup/startup.h"

namespace {

// A connection holds a worker for as long as it is kept alive, so there are more
// workers than the clients expected at once (100 pooled connections), and an idle
// connection is let go after a short time.
constexpr size_t kWorkerThreads = 128;
constexpr time_t kKeepAliveSeconds = 2;
// Connections waiting to be accepted (the kernel caps it at net.core.somaxconn).
constexpr int kListenBacklog = 1024;
// Every worker thread would otherwise get a heap arena of its own, each keeping the
// memory of the pictures it once made.
constexpr int kHeapArenas = 2;
// Blocks from this size up (a picture's pixels) go back to the system when freed.
constexpr int kOwnMappingBytes = 1 << 20;
constexpr std::chrono::seconds kStopGrace(1);
constexpr const char* kUsage =
    "usage: zuzi-service [--root DIR] [--port N] [--bind ADDR] [--latency MS]\n"
    "       zuzi-service --help | --version\n"
    "Without --root it serves the installed sample (PREFIX/share/zuzi/sample).\n";
constexpr long kMaxLatencyMs = 60000;

// The picture library is set up for the whole run of the program.
struct MagickLibrary {
  MagickLibrary() { MagickWandGenesis(); }
  ~MagickLibrary() { MagickWandTerminus(); }
  MagickLibrary(const MagickLibrary&) = delete;
  MagickLibrary& operator=(const MagickLibrary&) = delete;
};

struct Options {
  std::string root;
  std::string bind = "127.0.0.1";
  int port = 18765;
  long latencyMs = 0;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("zuzi-service %0.1f\n", zuzi::PROGRAM_VERSION);
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--root") {
      options.root = value;
    } else if (arg == "--bind") {
      options.bind = value;
    } else if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return false;
      options.port = static_cast<int>(port);
    } else if (arg == "--latency") {
      char* end = nullptr;
      const long ms = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || ms < 0 || ms > kMaxLatencyMs) return false;
      options.latencyMs = ms;
    } else {
      return false;
    }
  }
  return true;
}

std::string host_for_origin(const std::string& bind) {
  if (bind == "0.0.0.0" || bind.empty()) return "127.0.0.1";
  if (bind == "::") return "[::1]";
  if (bind.find(':') != std::string::npos) return "[" + bind + "]";
  return bind;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.root.empty()) {
    const std::string installed = zuzi::installed_data_folder();
    if (installed.empty()) {
      std::fprintf(stderr, "zuzi-service: no --root given, and no sample is installed\n%s", kUsage);
      return 2;
    }
    options.root = installed + "/sample";
  }
  std::signal(SIGPIPE, SIG_IGN);
  mallopt(M_ARENA_MAX, kHeapArenas);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  const MagickLibrary magick;

  zuzi::service::ServiceContext context;
  context.root = options.root;
  std::string error;
  if (!std::filesystem::is_directory(context.root)) {
    std::fprintf(stderr, "zuzi-service: %s is not a folder\n", options.root.c_str());
    return 2;
  }
  if (!zuzi::service::load_service_settings(context.root, context.settings, error)) {
    std::fprintf(stderr, "zuzi-service: %s\n", error.c_str());
    return 2;
  }
  context.limiter =
      std::make_unique<zuzi::service::RateLimiter>(context.settings.itemRequestsPerMinute);
  context.site = std::make_unique<zuzi::service::SitePages>(context.root, context.origin);
  if (!context.site->load(error)) {
    std::fprintf(stderr, "zuzi-service: %s\n", error.c_str());
    return 2;
  }

  // The stop signals are taken by one waiting thread; every other thread (the server's
  // workers included, which inherit this mask) has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  // Clients keep pooled connections open between requests; enough workers that idle
  // keep-alive connections never hold up a new one.
  // Address reuse only: without SO_REUSEPORT (the library's default adds it) a second
  // service on a port in use fails instead of sharing it. The socket is remembered to
  // widen its listen queue once bound.
  int listeningSocket = -1;
  server.set_socket_options([&listeningSocket](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listeningSocket = socket;
  });
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  // Answers go out as soon as they are written: with Nagle's algorithm a kept-alive
  // client waits for the delayed acknowledgement on every body sent after its head.
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  zuzi::service::install_endpoints(server, context);
  if (options.latencyMs > 0) {
    // Every request, kept-alive connections included, waits before it is answered.
    const std::chrono::milliseconds latency(options.latencyMs);
    server.set_pre_routing_handler([latency](const httplib::Request&, httplib::Response&) {
      std::this_thread::sleep_for(latency);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
    if (port <= 0) {
      std::fprintf(stderr, "zuzi-service: cannot bind %s\n", options.bind.c_str());
      return 1;
    }
  } else if (!server.bind_to_port(options.bind, port)) {
    std::fprintf(stderr, "zuzi-service: cannot bind %s:%d\n", options.bind.c_str(), port);
    return 1;
  }
  context.origin = "http://" + host_for_origin(options.bind) + ":" + std::to_string(port);
  // The library listens with a queue of 5: a burst of new clients would wait a second
  // or more for the retransmission of their refused connection requests. Listening
  // again on the bound socket only changes its queue.
  if (listeningSocket < 0 || listen(listeningSocket, kListenBacklog) != 0) {
    std::fprintf(stderr, "zuzi-service: cannot listen on %s:%d\n", options.bind.c_str(), port);
    return 1;
  }

  // On a stop signal the server stops accepting; requests in progress get a short grace
  // period. Its workers would otherwise also wait out the keep-alive time of every idle
  // pooled connection, so after the grace period the process ends without them.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (signal == SIGUSR1) return;
    server.stop();
    std::unique_lock lock(doneMutex);
    if (!doneChanged.wait_for(lock, kStopGrace, [&] { return done; })) {
      std::fprintf(stderr, "zuzi-service: stopped\n");
      std::fflush(stderr);
      std::fflush(stdout);
      _exit(0);
    }
  });

  std::printf("listening on %s:%d\n", options.bind.c_str(), port);
  std::fflush(stdout);
  const bool listened = server.listen_after_bind();
  {
    std::lock_guard lock(doneMutex);
    done = true;
  }
  doneChanged.notify_all();
  // Wakes the waiting thread when the server ended by itself.
  pthread_kill(signalWaiter.native_handle(), SIGUSR1);
  signalWaiter.join();
  std::fprintf(stderr, "zuzi-service: stopped\n");
  return listened ? 0 : 1;
}
