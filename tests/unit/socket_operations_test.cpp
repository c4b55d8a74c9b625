// Socket operations against a peer of the test's own: a send on a connection
// the peer has reset ends the connection with an error and never raises
// SIGPIPE, even with the signal's default action (which ends the process).
#include "plugins/SocketPlugin/socket_operations.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int loopbackListener(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

TEST(SocketOperations, SendsToAResetPeerRaiseNoSignal) {
  ASSERT_EQ(0, vlNetworkInit(0));
  uint16_t port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  SocketHandle handle{};
  ASSERT_TRUE(socketCreate(&handle, 0, 0, false, 0, 0, 0));
  ASSERT_TRUE(socketConnectToPort(&handle, INADDR_LOOPBACK, port));
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  linger reset{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(peer);
  close(listener);

  struct sigaction fatal {}, saved {};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &saved);
  char data[4096] = {};
  vlInt sent = 0;
  int64_t error = 0;
  // Until the reset has arrived the sends may succeed; the ones after it
  // fail, the second and later with EPIPE.
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 3; i++) {
    ASSERT_TRUE(socketSend(&handle, data, sizeof data, &sent));
    ASSERT_TRUE(socketQuery(&handle, SocketQuery::Error, &error));
    if (sent == 0 && error != 0) failures++;
  }
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(3, failures);
  EXPECT_EQ(10054, error);
  EXPECT_TRUE(socketDestroy(&handle));
  vlNetworkShutdown();
}

TEST(SocketOperations, HandlesOfNoLiveSocketAreRefused) {
  ASSERT_EQ(0, vlNetworkInit(0));
  SocketHandle handle{};
  ASSERT_TRUE(socketCreate(&handle, 0, 1, false, 0, 0, 0));
  SocketHandle stale = handle;
  ASSERT_TRUE(socketDestroy(&handle));
  SocketHandle fresh{};
  ASSERT_TRUE(socketCreate(&fresh, 0, 1, false, 0, 0, 0));
  int64_t status = 0;
  SocketHandle forged = fresh;
  forged.entry ^= 1u << 12;
  SocketHandle elsewhere = fresh;
  elsewhere.session++;
  for (const SocketHandle& bad : {stale, forged, elsewhere, SocketHandle{}})
    EXPECT_FALSE(socketQuery(&bad, SocketQuery::Status, &status));
  EXPECT_TRUE(socketQuery(&fresh, SocketQuery::Status, &status));
  EXPECT_EQ(2, status);
  EXPECT_TRUE(socketDestroy(&fresh));
  vlNetworkShutdown();
  EXPECT_FALSE(socketQuery(&fresh, SocketQuery::Status, &status));
}

}  // namespace
