// Process-wide pool of idle keep-alive TLS connections, keyed by "host:port".
// Independent of the plain pool: the two never share connections.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/tls.h"

namespace zuzi {

// Creates the pool's map; call once at start-up after tls_init.
void ssl_socket_pool_init();
TlsConnection* ssl_socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize);
void ssl_socket_pool_give(const char* host, int32_t port, TlsConnection* conn);
int32_t ssl_socket_pool_idle_count(const char* host, int32_t port);

}  // namespace zuzi
