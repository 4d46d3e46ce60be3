#include "util/socket_pool.h"

#include <cstdint>

#include "util/idle_pool.h"
#include "util/tcp_connect.h"

namespace zuzi {
namespace {

IdlePool& pool() {
  static IdlePool p("util/socket_pool");
  return p;
}

}  // namespace

void socket_pool_init() { pool().init(); }

int socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize) {
  return socket_pool_take(host, port, error, errorSize, nullptr);
}

int socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize,
                     FetchCancel* cancel) {
  // Sockets are stored as integers in the pointer-sized slots.
  // A connection with bytes (or its end) waiting was left with more than its answer:
  // it cannot tell where the next answer starts, and is closed.
  void* idle = nullptr;
  while (pool().take(host, port, &idle)) {
    const int sock = static_cast<int>(reinterpret_cast<intptr_t>(idle));
    if (socket_is_quiet(sock)) return sock;
    socket_close(sock);
  }
  return tcp_connect(host, port, error, errorSize, cancel);
}

void socket_pool_give(const char* host, int32_t port, int sock) {
  if (!socket_is_quiet(sock)) {
    socket_close(sock);
    return;
  }
  pool().give(host, port, reinterpret_cast<void*>(static_cast<intptr_t>(sock)));
}

int32_t socket_pool_idle_count(const char* host, int32_t port) {
  return pool().idle_count(host, port);
}

}  // namespace zuzi
