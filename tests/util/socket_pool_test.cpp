/*
 * Runs the idle-socket pool against scripted local servers and tells connections apart by their
 * local port and by the counts the servers keep. A take removes a socket from the idle list of its
 * host and port, or connects anew when that list is empty; a give puts the socket back. Both tests
 * call socket_pool_init before their first take.
 */
#include "util/socket_pool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/settings.h"
#include "support/scripted_server.h"
#include "util/tcp_connect.h"

namespace zuzi {
namespace {

using test::ScriptedServer;

// Local port of a socket: tells connections apart.
int local_port(int sock) {
  sockaddr_storage addr{};
  // getsockname reads len as the room in addr before it writes the real length back, so it must
  // start at the full size.
  socklen_t len = sizeof addr;
  getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

TEST(SocketPoolTest, MostRecentlyGivenIsTakenFirstAndKeysDifferByPort) {
  settings_install(default_settings());
  socket_pool_init();
  ScriptedServer a;
  ScriptedServer b;
  char error[CONNECT_ERROR_SIZE] = {};

  int first = socket_pool_take("127.0.0.1", a.port(), error, sizeof error);
  int second = socket_pool_take("127.0.0.1", a.port(), error, sizeof error);
  // A failed take returns 0, so success is tested as greater than 0.
  ASSERT_GT(first, 0) << error;
  ASSERT_GT(second, 0) << error;
  EXPECT_NE(local_port(first), local_port(second)) << "two takes open two connections";
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", a.port()), 0);

  socket_pool_give("127.0.0.1", a.port(), first);
  socket_pool_give("127.0.0.1", a.port(), second);
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", a.port()), 2);
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", b.port()), 0);
  EXPECT_EQ(socket_pool_idle_count("localhost", a.port()), 0) << "the key is the host as written";

  // Another port of the same host has its own list: a take there connects anew.
  int other = socket_pool_take("127.0.0.1", b.port(), error, sizeof error);
  ASSERT_GT(other, 0);
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", a.port()), 2);

  // second was given back last and so comes out first. Equal descriptors show that the idle
  // sockets themselves return.
  EXPECT_EQ(socket_pool_take("127.0.0.1", a.port(), error, sizeof error), second);
  EXPECT_EQ(socket_pool_take("127.0.0.1", a.port(), error, sizeof error), first);
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", a.port()), 0);
  EXPECT_TRUE(a.wait_for_connections(2));
  EXPECT_EQ(a.connection_count(), 2);

  // An empty list: connect anew and the list stays empty.
  int third = socket_pool_take("127.0.0.1", a.port(), error, sizeof error);
  ASSERT_GT(third, 0);
  EXPECT_EQ(socket_pool_idle_count("127.0.0.1", a.port()), 0);
  EXPECT_TRUE(a.wait_for_connections(3));
  EXPECT_EQ(a.connection_count(), 3);
  // A taken socket belongs to the caller until it is given back, so all four are closed here.
  // Three of them were connected to a, the fourth to b.
  for (int s : {first, second, third, other}) socket_close(s);
  EXPECT_TRUE(a.wait_for_closed_connections(3));
}

TEST(SocketPoolTest, AFailedConnectLeavesTheMessage) {
  socket_pool_init();
  char error[CONNECT_ERROR_SIZE] = {};
  EXPECT_EQ(socket_pool_take("no-such-host.invalid", 80, error, sizeof error), 0);
  EXPECT_STREQ(error, "无法解析域名: no-such-host.invalid");
}

}  // namespace
}  // namespace zuzi
