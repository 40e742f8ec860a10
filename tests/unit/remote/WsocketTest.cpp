#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "StationTest.h"
#include "platform/Clock.h"
#include "remote/Wsocket.h"
#include "state/Works.h"

namespace {

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

class WsocketThread : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    wakeReset();
    port = freePort();
    w->remote.tcpPort = static_cast<int16_t>(port);
    w->setup->WebSocket = '1';
    w->remote.passphrase.set("pw");
    server = std::thread(Wsocket, w);
  }
  void TearDown() override {
    wakeAll();
    if (server.joinable()) server.join();
    wakeReset();
    StationTest::TearDown();
  }
  bool waitLog(const std::string& text) {
    for (uint64_t end = monoMs() + 30000; monoMs() < end;) {
      if (sys().find(text) != std::string::npos) return true;
      sleepMsUninterrupted(20);
    }
    return false;
  }

  int port = 0;
  std::thread server;
};

}  // namespace

TEST_F(WsocketThread, ShutdownWakesTheServerWaitingForAClient) {
  ASSERT_TRUE(waitLog("Listening on port " + std::to_string(port)));
  wakeAll();
  server.join();
  EXPECT_TRUE(waitLog("Wsocket ended"));
}

TEST_F(WsocketThread, ShutdownWakesTheServerInTheMiddleOfAConnection) {
  ASSERT_TRUE(waitLog("Listening on port " + std::to_string(port)));
  int c = connectTo(port);
  ASSERT_GE(c, 0);
  std::string request =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(write(c, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // The password: the server now waits in the frame loop.
  const unsigned char text[] = {0x81, 0x82, 1, 2, 3, 4, 'p' ^ 1, 'w' ^ 2};
  ASSERT_EQ(write(c, text, sizeof text), static_cast<ssize_t>(sizeof text));
  ASSERT_TRUE(waitLog("Receiving data"));
  EXPECT_EQ(w->remote.clientAuthorized, 1);
  wakeAll();
  server.join();
  EXPECT_EQ(w->remote.clientAuthorized, 0);
  EXPECT_EQ(w->remote.clientFd, -1);
  EXPECT_TRUE(waitLog("TCP closed"));
  // The client sees its connection end: the answer, then the end.
  char buf[512];
  ssize_t n;
  std::string got;
  while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
  EXPECT_EQ(n, 0);
  close(c);
}
