/*
 * Keeps idle TLS connections per host and port in one process-wide IdlePool: take closes idle ones
 * until it finds a quiet one, else connects anew, and give stores only a quiet connection.
 */
#include "util/ssl_socket_pool.h"

#include "util/idle_pool.h"

namespace zuzi {
namespace {

// Built on the first call, so it does not depend on static initialisation order.
IdlePool& pool() {
  static IdlePool p("util/ssl_socket_pool");
  return p;
}

}  // namespace

void ssl_socket_pool_init() { pool().init(); }

TlsConnection* ssl_socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize) {
  // As with plain connections: one with bytes waiting is closed, never reused.
  void* idle = nullptr;
  while (pool().take(host, port, &idle)) {
    auto* conn = static_cast<TlsConnection*>(idle);
    if (tls_is_quiet(conn)) return conn;
    tls_close(conn);
  }
  return tls_connect(host, port, error, errorSize);
}

void ssl_socket_pool_give(const char* host, int32_t port, TlsConnection* conn) {
  if (!tls_is_quiet(conn)) {
    tls_close(conn);
    return;
  }
  pool().give(host, port, conn);
}

int32_t ssl_socket_pool_idle_count(const char* host, int32_t port) {
  return pool().idle_count(host, port);
}

}  // namespace zuzi
