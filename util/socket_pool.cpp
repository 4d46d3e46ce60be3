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
  void* idle = nullptr;
  if (pool().take(host, port, &idle)) return static_cast<int>(reinterpret_cast<intptr_t>(idle));
  return tcp_connect(host, port, error, errorSize, cancel);
}

void socket_pool_give(const char* host, int32_t port, int sock) {
  pool().give(host, port, reinterpret_cast<void*>(static_cast<intptr_t>(sock)));
}

int32_t socket_pool_idle_count(const char* host, int32_t port) {
  return pool().idle_count(host, port);
}

}  // namespace zuzi
