/*
 * Drives tcp_connect against a scripted server, against names that do not resolve and against a
 * listener that stops answering handshakes. A call yields a socket, or 0 with a message in the
 * caller's buffer. The settings are installed beforehand because tcp_connect gets none as an
 * argument, and the fallback address for the maker's own domain comes from them.
 */
#include "util/tcp_connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/settings.h"
#include "support/scripted_server.h"
#include "util/fetch_cancel.h"

namespace zuzi {
namespace {

using test::ScriptedServer;

TEST(TcpConnectTest, ConnectsWithBlockingModeAndTimeouts) {
  settings_install(default_settings());
  ScriptedServer server;
  char error[CONNECT_ERROR_SIZE] = {};
  ScopedSocket sock(tcp_connect("127.0.0.1", server.port(), error, sizeof error));
  ASSERT_TRUE(sock) << error;
  EXPECT_STREQ(error, "") << "the buffer is untouched on success";
  // Left non-blocking, the socket would return from a read at once when no data is there, and the
  // timeouts checked below would have no effect.
  EXPECT_EQ(fcntl(sock.get(), F_GETFL) & O_NONBLOCK, 0);
  for (int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(sock.get(), SOL_SOCKET, option, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 10);
  }
  sock.reset();
  EXPECT_TRUE(server.wait_for_closed_connections(1));
}

TEST(TcpConnectTest, FailuresAsData) {
  settings_install(default_settings());
  struct {
    const char* host;
    int port;
    const char* error;
  } cases[] = {
      {nullptr, 80, "域名 = null"},
      {"no-such-host.invalid", 80, "无法解析域名: no-such-host.invalid"},
      {"127.0.0.1", 1, "使用非阻塞方式连接超时。"},  // refused at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    // A fresh buffer for each case, so that the message of the case before cannot satisfy the
    // comparison.
    char error[CONNECT_ERROR_SIZE] = {};
    EXPECT_EQ(tcp_connect(c.host, c.port, error, sizeof error), 0);
    EXPECT_STREQ(error, c.error);
  }
}

TEST(TcpConnectTest, OwnDomainFallsBackToTheConfiguredAddress) {
  ScriptedServer server;
  Settings s = default_settings();
  // Names under .invalid never resolve, so the first connect can only succeed through
  // fallbackIPv4. The second host does not end in this suffix and must keep the plain resolve
  // error.
  s.makerDomainSuffix = ".zuzi-maker.invalid";
  s.fallbackIPv4 = "127.0.0.1";
  settings_install(s);
  char error[CONNECT_ERROR_SIZE] = {};
  ScopedSocket own(tcp_connect("api.zuzi-maker.invalid", server.port(), error, sizeof error));
  EXPECT_TRUE(own) << error;
  ScopedSocket foreign(tcp_connect("api.other.invalid", server.port(), error, sizeof error));
  EXPECT_FALSE(foreign);
  EXPECT_STREQ(error, "无法解析域名: api.other.invalid");
  // The installed settings outlive the test, so the defaults are put back for the tests after it.
  settings_install(default_settings());
}

// True when a connection to port on 127.0.0.1 waits for its handshake (SYN_SENT).
bool connect_waiting(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "02") return true;
  }
  return false;
}

// A cancel ends the wait for a connection that a peer does not complete.
TEST(TcpConnectTest, CancelEndsAConnectInProgress) {
  // A listener whose accept queue is full (backlog 0, one connection never accepted)
  // drops further handshakes, so a new connect waits.
  ScopedSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays 0, so bind picks a free one and getsockname below reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  char error[CONNECT_ERROR_SIZE] = {};
  // The kernel completes this handshake without an accept. The socket must stay open to the end of
  // the test, because it is what keeps the queue full.
  ScopedSocket queued(tcp_connect("127.0.0.1", port, error, sizeof error));
  ASSERT_TRUE(queued) << error;

  FetchCancel cancel;
  int result = -1;
  char waitingError[CONNECT_ERROR_SIZE] = {};
  const auto start = std::chrono::steady_clock::now();
  std::thread connecting(
      [&] { result = tcp_connect("127.0.0.1", port, waitingError, sizeof waitingError, &cancel); });
  const auto deadline = start + std::chrono::seconds(5);
  // Cancelling before the handshake is under way would not test the wait, so the loop holds until
  // the table shows it, for at most 5 seconds.
  while (!connect_waiting(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(connect_waiting(port));
  cancel.cancel();
  // The thread writes result and waitingError without a lock, so they may be read only after the
  // join.
  connecting.join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(waitingError, "连接已取消");
  // Well before the 10 s connect wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  // The entry has left the table, so the cancelled call did not leave its socket behind still
  // trying to connect.
  EXPECT_FALSE(connect_waiting(port));
}

}  // namespace
}  // namespace zuzi
