/*
 * Turns a host name and port into a connected, blocking IPv4 socket, and tells whether a kept
 * socket is still fit for reuse. Name lookup comes first and may use the fallback address, whose
 * two strings are shared between threads under one mutex. The connect then runs non-blocking so
 * that its wait can be bounded, cancelled or interrupted, and blocking mode returns before the
 * time-outs are set. A ScopedSocket owns the descriptor until the last step, so an early return
 * closes it.
 */
#include "util/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "util/fetch_cancel.h"

namespace zuzi {
namespace {

constexpr int kConnectWaitMs = 10000;
constexpr int kConnectSliceMs = 200;
constexpr int kIoTimeoutSeconds = 10;

// A null or zero-sized buffer means the caller wants no text; a longer text is cut and still
// terminated.
void set_error(char* error, size_t size, const char* text) {
  if (error != nullptr && size > 0) std::snprintf(error, size, "%s", text);
}

std::mutex g_fallbackMutex;
std::string g_fallbackDomainSuffix;  // guarded by g_fallbackMutex
std::string g_fallbackIPv4;          // guarded by g_fallbackMutex

// First IPv4 address of host, or of the fallback for our own domain. 1 found, 0 not.
int resolve_ipv4(const char* host, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 1;
  }
  if (found != nullptr) freeaddrinfo(found);
  // Locked only after getaddrinfo has failed, so a slow lookup does not hold up
  // tcp_set_lookup_fallback.
  std::lock_guard<std::mutex> lock(g_fallbackMutex);
  // The emptiness tests switch the fallback off; strstr would find an empty suffix in every host.
  if (!g_fallbackDomainSuffix.empty() && !g_fallbackIPv4.empty() &&
      std::strstr(host, g_fallbackDomainSuffix.c_str()) != nullptr &&
      inet_pton(AF_INET, g_fallbackIPv4.c_str(), out) == 1) {
    return 1;
  }
  return 0;
}

bool set_blocking(int sock, bool blocking, int* code) {
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0) {
    *code = errno;
    return false;
  }
  // Only O_NONBLOCK changes; the other status flags are written back as read.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(sock, F_SETFL, flags) < 0) {
    *code = errno;
    return false;
  }
  return true;
}

}  // namespace

void tcp_set_lookup_fallback(const std::string& domainSuffix, const std::string& ipv4) {
  // Both strings change under one lock, so a lookup cannot pair a new suffix with an old address.
  std::lock_guard<std::mutex> lock(g_fallbackMutex);
  g_fallbackDomainSuffix = domainSuffix;
  g_fallbackIPv4 = ipv4;
}

void socket_close(int sock) {
  if (sock > 0) close(sock);
}

int tcp_connect(const char* host, int32_t port, char* error, size_t errorSize) {
  return tcp_connect(host, port, error, errorSize, nullptr);
}

int tcp_connect(const char* host, int32_t port, char* error, size_t errorSize,
                FetchCancel* cancel) {
  if (host == nullptr) {
    set_error(error, errorSize, "域名 = null");
    return 0;
  }
  in_addr address{};
  if (!resolve_ipv4(host, &address)) {
    if (error != nullptr && errorSize > 0)
      std::snprintf(error, errorSize, "无法解析域名: %s", host);
    return 0;
  }
  ScopedSocket sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (sock.get() < 0) {
    sock.release();
    set_error(error, errorSize, "INVALID_SOCKET");
    return 0;
  }
  if (sock.get() == 0) {
    // 0 means "no socket" to our callers: move the descriptor elsewhere.
    int moved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    // Closed directly, because socket_close ignores 0 and would leave the descriptor open.
    close(sock.release());
    if (moved < 0) {
      set_error(error, errorSize, "INVALID_SOCKET");
      return 0;
    }
    sock.reset(moved);
  }

  // A cancel shuts the socket down, which also ends a connect in progress.
  FetchCancelScope cancelScope(cancel, sock.get());
  // The scope is declared after sock and so destroyed before it: an early return ends the scope
  // while the descriptor is still open and its number cannot yet belong to another file.
  if (!cancelScope.entered()) {
    set_error(error, errorSize, "连接已取消");
    return 0;
  }

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = address;
  target.sin_port = htons(static_cast<uint16_t>(port));

  int code = 0;
  bool nonBlocking = set_blocking(sock.get(), false, &code);
  int rc = connect(sock.get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  // Without non-blocking mode, connect has already waited for its result, so the sliced wait is
  // skipped.
  if (!nonBlocking) {
    if (rc != 0) {
      set_error(error, errorSize, "socket bio connect() failed");
      return 0;
    }
  } else if (rc != 0) {
    if (errno != EINPROGRESS) {
      set_error(error, errorSize, "使用非阻塞方式连接超时。");
      return 0;
    }
    pollfd pfd{sock.get(), POLLOUT, 0};
    int ready = 0;
    // In slices, so that an interrupt of the process ends the wait at once.
    for (int waited = 0; waited < kConnectWaitMs && !fetch_interrupted();) {
      // Fifty full slices of 200 ms make up the 10000 ms; the minimum keeps the last one from
      // running over if the constants stop dividing evenly.
      const int slice = std::min(kConnectSliceMs, kConnectWaitMs - waited);
      ready = poll(&pfd, 1, slice);
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 0) break;
      waited += slice;
    }
    // Tested before the poll result, since the shutdown done by a cancel also wakes poll and would
    // otherwise be reported as a failed connect.
    if ((cancel != nullptr && cancel->cancelled()) || fetch_interrupted()) {
      set_error(error, errorSize, "连接已取消");
      return 0;
    }
    if (ready < 0) {
      if (error != nullptr && errorSize > 0) {
        std::snprintf(error, errorSize, "使用非阻塞方式连接发生错误，错误码:%d", ready);
      }
      return 0;
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    // Writable means only that the connect has ended, perhaps refused; SO_ERROR holds its outcome.
    // A ready of 0 means the whole wait passed.
    if (ready == 0 || getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0 ||
        pending != 0) {
      set_error(error, errorSize, "使用非阻塞方式连接超时。");
      return 0;
    }
  }
  // The send and receive time-outs below act only on blocking calls.
  if (nonBlocking && !set_blocking(sock.get(), true, &code)) {
    if (error != nullptr && errorSize > 0) {
      std::snprintf(error, errorSize, "将socket重置为阻塞模式出错, 错误码:%d\n", code);
    }
    return 0;
  }
  // Requests go out in one write; nothing is gained by holding small segments back.
  int one = 1;
  setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{kIoTimeoutSeconds, 0};
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Last chance to notice a cancel: on false the socket is closed here and not handed to the
  // caller.
  if (!cancelScope.leave()) {
    set_error(error, errorSize, "连接已取消");
    return 0;
  }
  return sock.release();
}

// A poll with no wait. Hang-up and error are reported even though only POLLIN is asked for, so a
// connection closed by the peer is not quiet; a failed poll counts as not quiet either.
bool socket_is_quiet(int sock) {
  if (sock <= 0) return false;
  pollfd pfd{sock, POLLIN, 0};
  int ready;
  do {
    ready = poll(&pfd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

}  // namespace zuzi
