#include "util/fetch_cancel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuzi {
namespace {

// A connected pair of sockets, closed at the end.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(FetchCancel, CancelShutsRegisteredSocketsAndRefusesLaterOnes) {
  SocketPair used;
  SocketPair left;
  FetchCancel cancel;
  EXPECT_FALSE(cancel.cancelled());
  ASSERT_TRUE(cancel.enter(used.fds[0]));
  ASSERT_TRUE(cancel.enter(left.fds[0]));
  // A registration that ended before the cancel is clean and its socket untouched.
  EXPECT_TRUE(cancel.leave(left.fds[0]));

  cancel.cancel();
  EXPECT_TRUE(cancel.cancelled());
  // The registered socket reads its end at once, without waiting for its peer.
  char byte = 0;
  EXPECT_EQ(::recv(used.fds[0], &byte, 1, 0), 0);
  EXPECT_FALSE(cancel.leave(used.fds[0]));
  // The other one still works.
  ASSERT_EQ(::send(left.fds[1], "x", 1, 0), 1);
  EXPECT_EQ(::recv(left.fds[0], &byte, 1, 0), 1);

  SocketPair late;
  EXPECT_FALSE(cancel.enter(late.fds[0]));
}

TEST(FetchCancel, ScopeEndsItsRegistration) {
  SocketPair pair;
  {
    FetchCancelScope none(nullptr, pair.fds[0]);
    EXPECT_TRUE(none.entered());
    EXPECT_TRUE(none.leave());
  }
  FetchCancel cancel;
  {
    FetchCancelScope scope(&cancel, pair.fds[0]);
    EXPECT_TRUE(scope.entered());
  }
  // Left at the end of the scope: a cancel no longer reaches the socket.
  cancel.cancel();
  ASSERT_EQ(::send(pair.fds[1], "x", 1, 0), 1);
  char byte = 0;
  EXPECT_EQ(::recv(pair.fds[0], &byte, 1, 0), 1);
  FetchCancelScope late(&cancel, pair.fds[0]);
  EXPECT_FALSE(late.entered());
}

}  // namespace
}  // namespace zuzi
