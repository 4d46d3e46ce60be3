// TCP connections with a bounded connect wait and fixed send/receive time-outs.
// A socket handle is a file descriptor; 0 stands for "no socket" in every result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zuzi {

// Size of the error text buffers the HTTP clients pass to the connect operations.
constexpr size_t CONNECT_ERROR_SIZE = 1024;

// Resolves host (IPv4), connects within 10 s and returns a blocking socket with 10 s
// send and receive time-outs, or 0 with a terminated message in error (of errorSize
// bytes). A host that does not resolve but contains the lookup fallback's domain
// suffix is reached at its IPv4 address.
int tcp_connect(const char* host, int32_t port, char* error, size_t errorSize);

class FetchCancel;
// As above; a cancel (which may be null) also ends the wait for the connection at once.
int tcp_connect(const char* host, int32_t port, char* error, size_t errorSize, FetchCancel* cancel);

// The lookup fallback (the makerDomainSuffix and fallbackIPv4 settings; either empty:
// none, as at start). settings_install hands it over.
void tcp_set_lookup_fallback(const std::string& domainSuffix, const std::string& ipv4);

// True when nothing is readable on the socket right now: no bytes, no end of stream,
// no error. A connection is fit to serve another request only then.
bool socket_is_quiet(int sock);

// Closes a socket handle; 0 and negative values are ignored.
void socket_close(int sock);

// One owner for a socket handle.
class ScopedSocket {
 public:
  ScopedSocket() = default;
  explicit ScopedSocket(int sock) : sock_(sock) {}
  ~ScopedSocket() { socket_close(sock_); }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  ScopedSocket(ScopedSocket&& other) noexcept : sock_(other.release()) {}
  ScopedSocket& operator=(ScopedSocket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  int get() const { return sock_; }
  explicit operator bool() const { return sock_ > 0; }
  int release() {
    int s = sock_;
    sock_ = 0;
    return s;
  }
  void reset(int sock = 0) {
    socket_close(sock_);
    sock_ = sock;
  }

 private:
  int sock_ = 0;
};

}  // namespace zuzi
