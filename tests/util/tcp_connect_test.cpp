#include "util/tcp_connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "app/settings.h"
#include "support/scripted_server.h"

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
    char error[CONNECT_ERROR_SIZE] = {};
    EXPECT_EQ(tcp_connect(c.host, c.port, error, sizeof error), 0);
    EXPECT_STREQ(error, c.error);
  }
}

TEST(TcpConnectTest, OwnDomainFallsBackToTheConfiguredAddress) {
  ScriptedServer server;
  Settings s = default_settings();
  s.makerDomainSuffix = ".zuzi-maker.invalid";
  s.fallbackIPv4 = "127.0.0.1";
  settings_install(s);
  char error[CONNECT_ERROR_SIZE] = {};
  ScopedSocket own(tcp_connect("api.zuzi-maker.invalid", server.port(), error, sizeof error));
  EXPECT_TRUE(own) << error;
  ScopedSocket foreign(tcp_connect("api.other.invalid", server.port(), error, sizeof error));
  EXPECT_FALSE(foreign);
  EXPECT_STREQ(error, "无法解析域名: api.other.invalid");
  settings_install(default_settings());
}

}  // namespace
}  // namespace zuzi
