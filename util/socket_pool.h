// Process-wide pool of idle keep-alive plain sockets, keyed by "host:port".
// The most recently given socket is taken first; nothing checks that it is still open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuzi {

class FetchCancel;

// Creates the pool's map; call once at start-up before any take.
void socket_pool_init();
// An idle socket for host:port, else a new connection from tcp_connect (0 on failure,
// with the message in error).
int socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize);
// As above; a cancel (which may be null) also ends the wait for a new connection.
int socket_pool_take(const char* host, int32_t port, char* error, size_t errorSize,
                     FetchCancel* cancel);
// The socket joins the idle list of host:port.
void socket_pool_give(const char* host, int32_t port, int sock);
// Number of idle sockets held for host:port (for diagnostics and tests).
int32_t socket_pool_idle_count(const char* host, int32_t port);

}  // namespace zuzi
