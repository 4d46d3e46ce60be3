// A scripted loopback server in a child process, so that the benchmark process's
// memory figures show the client alone. Header-only; used by the network benchmarks.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/scripted_server.h"

namespace zuzi::bench {

class ServerProcess {
 public:
  // Forks; the child serves with handler until the parent ends or this object goes.
  explicit ServerProcess(const test::ScriptedServer::Handler& handler) {
    int ports[2];
    int stop[2];
    if (pipe(ports) != 0 || pipe(stop) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ports[0]);
      close(stop[1]);
      {
        test::ScriptedServer server;
        server.set_handler(handler);
        uint16_t port = server.port();
        if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        char b;
        while (read(stop[0], &b, 1) > 0) {
        }
      }
      _exit(0);
    }
    close(ports[1]);
    close(stop[0]);
    stopFd_ = stop[1];
    if (read(ports[0], &port_, sizeof port_) != sizeof port_) std::abort();
    close(ports[0]);
  }
  ~ServerProcess() {
    close(stopFd_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zuzi::bench
