#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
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

// The reset of a client that waits in the backlog: SO_LINGER {1, 0}, then
// close, so the kernel sends RST instead of FIN.
void resetClose(int s) {
  struct linger l = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(s);
}

const std::string kRequest =
    "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Reads until the end of the answer's header, for at most 30 s.
std::string readAnswer(int s) {
  struct timeval tv = {30, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos && read(s, &c, 1) == 1) got += c;
  return got;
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

  // An honest client: connected, upgraded and let in.
  void assertServed() {
    int c = connectTo(port);
    ASSERT_GE(c, 0) << "the server no longer accepts";
    ASSERT_EQ(write(c, kRequest.data(), kRequest.size()), static_cast<ssize_t>(kRequest.size()));
    EXPECT_EQ(readAnswer(c).rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    const unsigned char text[] = {0x81, 0x82, 1, 2, 3, 4, 'p' ^ 1, 'w' ^ 2};
    ASSERT_EQ(write(c, text, sizeof text), static_cast<ssize_t>(sizeof text));
    EXPECT_TRUE(waitLog("Receiving data"));
    close(c);
  }

  int port = 0;
  std::thread server;
};

}  // namespace

TEST_F(WsocketThread, ShutdownWakesTheServerWaitingForAClient) {
  ASSERT_TRUE(waitLog("Listening on port " + std::to_string(port)));
  w->remote.wsockWatched = 1;  // as its starter sets it
  EXPECT_EQ(w->remote.doorWatched, 1);
  uint32_t beats = w->remote.wsockBeats;
  uint32_t doorBeats = w->remote.doorBeats;
  // Waiting for a client, it and its front door still show the watchdog
  // that they run.
  for (uint64_t end = monoMs() + 30000;
       (w->remote.wsockBeats == beats || w->remote.doorBeats == doorBeats) && monoMs() < end;)
    sleepMsUninterrupted(20);
  EXPECT_NE(w->remote.wsockBeats, beats);
  EXPECT_NE(w->remote.doorBeats, doorBeats);
  wakeAll();
  server.join();
  EXPECT_TRUE(waitLog("Wsocket ended"));
  // An orderly end: the watchdog no longer waits for either.
  EXPECT_EQ(w->remote.wsockWatched, 0);
  EXPECT_EQ(w->remote.doorWatched, 0);
}

// A client reset at once, perhaps while it waits in the backlog, costs
// that connection only: the server logs it,
// goes on, and the next honest client is served.
TEST_F(WsocketThread, AClientResetInTheBacklogCostsOnlyItsConnection) {
  ASSERT_TRUE(waitLog("Listening on port " + std::to_string(port)));
  int a = connectTo(port);
  ASSERT_GE(a, 0);
  ASSERT_EQ(write(a, "GET / HTTP/1.1\r\n", 16), 16);
  ASSERT_TRUE(waitLog("Received 16 bytes GET / HTTP/1.1"));
  int b = connectTo(port);
  ASSERT_GE(b, 0);
  resetClose(b);
  close(a);
  // Reset before the door took it (its address is gone) or just after (its
  // first read fails): that connection only, logged.
  bool logged = false;
  for (uint64_t end = monoMs() + 30000; !logged && monoMs() < end; sleepMsUninterrupted(20))
    logged = sys().find("inet_ntoa error 107") != std::string::npos ||
             sys().find("TCP read error 104") != std::string::npos;
  ASSERT_TRUE(logged);
  assertServed();
  EXPECT_EQ(sys().find("Wsocket ended"), std::string::npos);
}

// Out of descriptors, accept fails on and on: the server backs off (one
// line in the log, not one per try) and takes the waiting client once a
// descriptor is free again.
TEST_F(WsocketThread, OutOfDescriptorsTheServerBacksOffAndGoesOn) {
  ASSERT_TRUE(waitLog("Listening on port " + std::to_string(port)));
  int c = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(c, 0);
  // The log is read through a descriptor opened while one can be had.
  int logFd = open(root.path("var/log/syslog.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(logFd, 0);
  auto logged = [&](const std::string& text) {
    for (uint64_t end = monoMs() + 30000; monoMs() < end; sleepMsUninterrupted(20)) {
      std::string all;
      char buf[4096];
      ssize_t n;
      for (off_t at = 0; (n = pread(logFd, buf, sizeof buf, at)) > 0; at += n) all.append(buf, size_t(n));
      if (all.find(text) != std::string::npos) return true;
    }
    return false;
  };
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  // From here on no new descriptor can be had in this process.
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int rc = connect(c, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  bool backedOff = rc == 0 && logged("Accept-ing error 24: backing off");
  // Several tries fail while the limit holds.
  sleepMsUninterrupted(1000);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  close(logFd);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(backedOff);
  ASSERT_EQ(write(c, kRequest.data(), kRequest.size()), static_cast<ssize_t>(kRequest.size()));
  EXPECT_EQ(readAnswer(c).rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
  close(c);
  std::string log = sys();
  size_t first = log.find("Accept-ing error 24");
  EXPECT_EQ(log.find("Accept-ing error 24", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("accepting again after"), std::string::npos) << log;
}

// A port that another program holds: the server says so once, keeps
// trying, and serves as soon as the port is free; it never ends.
TEST_F(WsocketThread, APortInUseIsTriedAgainUntilItIsFree) {
  // The server waits 2 s before it listens: the port is taken first.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(holder, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_TRUE(waitLog("Binding error 98"));
  ASSERT_TRUE(waitLog("listening is tried again"));
  close(holder);
  ASSERT_TRUE(waitLog("Listening on port " + std::to_string(port)));
  std::string log = sys();
  size_t first = log.find("Binding error 98");
  EXPECT_EQ(log.find("Binding error 98", first + 1), std::string::npos) << log;
  assertServed();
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
