// The service manager's notifications and the watchdog's pacing. The
// manager is stood in for by a real datagram socket named in NOTIFY_SOCKET,
// as systemd hands it to the services it starts.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StationTest.h"
#include "core/Watchdog.h"
#include "platform/ServiceNotify.h"

namespace {

// A notification socket of our own, named in the environment while it lives.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  // Every message that has arrived so far.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    char buf[256];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) >= 0) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

using Messages = std::vector<std::string>;

class Watchdog : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
  }
  void TearDown() override {
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    StationTest::TearDown();
  }
  std::string socketPath() const { return root.path("notify.sock"); }
};

}  // namespace

TEST_F(Watchdog, WithoutAManagerNothingIsSentAndThereIsNoWatchdog) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(serviceNotifyReady(), 0);
  EXPECT_EQ(serviceWatchdogPing(), 0);
  EXPECT_EQ(serviceNotifyStopping(), 0);
  EXPECT_EQ(serviceWatchdogMs(), 0u);
  // Without a watchdog time the pacer never pings, however long it waits.
  w->core.timerRunning = 1;
  WatchdogPacer pacer;
  WatchdogStart(w, pacer, serviceWatchdogMs(), 0);
  w->core.timerBeats++;
  EXPECT_EQ(WatchdogCycle(w, pacer, 3600 * 1000), 0);
}

TEST_F(Watchdog, TheManagersSocketGetsEachMessageAndItsWatchdogTimeIsRead) {
  NotifySocket manager(socketPath());
  ASSERT_TRUE(manager.ok());
  EXPECT_EQ(serviceNotifyReady(), 1);
  EXPECT_EQ(serviceWatchdogPing(), 1);
  EXPECT_EQ(serviceNotifyStopping(), 1);
  EXPECT_EQ(manager.received(), (Messages{"READY=1", "WATCHDOG=1", "STOPPING=1"}));

  struct {
    const char* usec;
    bool ownPid;  // WATCHDOG_PID names this process (else another one)
    uint64_t ms;
  } cases[] = {
      {"8000000", true, 8000},
      {"1500000", true, 1500},
      {"8000000", false, 0},  // meant for another process of the service
      {"0", true, 0},
      {"garbage", true, 0},
  };
  for (const auto& c : cases) {
    setenv("WATCHDOG_USEC", c.usec, 1);
    setenv("WATCHDOG_PID", std::to_string(c.ownPid ? getpid() : getpid() + 1).c_str(), 1);
    EXPECT_EQ(serviceWatchdogMs(), c.ms) << c.usec << (c.ownPid ? "" : " (other pid)");
  }
}

// The pacing against a real socket: a ping only when half the watchdog
// time has passed and every running watched thread moved on since the
// last ping; a stall is logged once, and pings resume with progress.
TEST_F(Watchdog, PingsFollowTheProgressOfTheSupervisorAndTheLink) {
  NotifySocket manager(socketPath());
  ASSERT_TRUE(manager.ok());
  w->core.timerRunning = 1;
  w->amp.linRunning = 1;
  WatchdogPacer pacer;
  WatchdogStart(w, pacer, 2000, 10000);

  struct Step {
    const char* what;
    uint64_t at;  // ms
    bool timerMoves, linkMoves;
    int result;
  } steps[] = {
      {"threads moved on, but no ping due before half the time", 10999, true, true, 0},
      {"due and both moved on", 11000, false, false, 1},
      {"due again, the link stuck", 12100, true, false, -1},
      {"still stuck", 12500, true, false, -1},
      {"the link moves again", 12600, true, true, 1},
      {"the supervisor stuck", 13700, false, true, -1},
      {"both move again", 13800, true, false, 1},
  };
  for (const Step& s : steps) {
    if (s.timerMoves) w->core.timerBeats++;
    if (s.linkMoves) w->amp.linBeats++;
    EXPECT_EQ(WatchdogCycle(w, pacer, s.at), s.result) << s.what;
    EXPECT_EQ(manager.received(), s.result == 1 ? Messages{"WATCHDOG=1"} : Messages{}) << s.what;
  }
  // One line per stall, naming the thread, and one when pinging resumes.
  std::string log = sys();
  EXPECT_NE(log.find("watchdog: the amplifier link made no progress for 1100 ms, no ping"), std::string::npos) << log;
  EXPECT_NE(log.find("watchdog: the supervisor made no progress for 1100 ms, no ping"), std::string::npos) << log;
  size_t first = log.find("made no progress");
  EXPECT_EQ(log.find("the amplifier link made no progress", first + 1), std::string::npos) << log;
  size_t resumed = 0, at = 0;
  while ((at = log.find("every thread moves on again, pinging", at)) != std::string::npos) resumed++, at++;
  EXPECT_EQ(resumed, 2u) << log;
}

// A thread that is not running (its setting off, or ended) is not waited
// for: no link configured must not get the program restarted.
TEST_F(Watchdog, AThreadThatDoesNotRunIsNotWaitedFor) {
  NotifySocket manager(socketPath());
  ASSERT_TRUE(manager.ok());
  struct {
    const char* what;
    uint8_t timerRunning, linRunning;
    int result;
  } cases[] = {
      {"no link thread", 1, 0, 1},
      {"no supervisor (main's loop pings)", 0, 1, -1},
      {"neither", 0, 0, 1},
  };
  for (const auto& c : cases) {
    w->core.timerRunning = c.timerRunning;
    w->amp.linRunning = c.linRunning;
    WatchdogPacer pacer;
    WatchdogStart(w, pacer, 1000, 0);
    // Only the supervisor moves on (when it runs).
    if (c.timerRunning) w->core.timerBeats++;
    EXPECT_EQ(WatchdogCycle(w, pacer, 500), c.result) << c.what;
    EXPECT_EQ(manager.received(), c.result == 1 ? Messages{"WATCHDOG=1"} : Messages{}) << c.what;
  }
}

// The remote server is watched from its start to an orderly shutdown: one
// that stopped moving, or ended for any other reason, stops the pings (the
// manager then restarts the program); one that is off is not waited for.
TEST_F(Watchdog, TheRemoteServerIsWatchedUntilAnOrderlyEnd) {
  NotifySocket manager(socketPath());
  ASSERT_TRUE(manager.ok());
  w->core.timerRunning = 1;
  struct {
    const char* what;
    uint8_t watched;
    bool moves;
    int result;
  } cases[] = {
      {"serving or waiting for a client", 1, true, 1},
      {"stuck, or ended by a failure", 1, false, -1},
      {"off, or ended at shutdown", 0, false, 1},
  };
  // The server's thread and its front door's, each on its own.
  struct Thread {
    au8& watched;
    au32& beats;
    const char* stuck;
  } threads[] = {{w->remote.wsockWatched, w->remote.wsockBeats, "the remote server"},
                 {w->remote.doorWatched, w->remote.doorBeats, "the remote port's front door"}};
  for (const Thread& t : threads) {
    for (const auto& c : cases) {
      t.watched = c.watched;
      WatchdogPacer pacer;
      WatchdogStart(w, pacer, 1000, 0);
      w->core.timerBeats++;
      if (c.moves) t.beats++;
      EXPECT_EQ(WatchdogCycle(w, pacer, 500), c.result) << t.stuck << ": " << c.what;
      EXPECT_EQ(manager.received(), c.result == 1 ? Messages{"WATCHDOG=1"} : Messages{}) << c.what;
    }
    t.watched = 0;
    EXPECT_NE(sys().find(std::string("watchdog: ") + t.stuck + " made no progress for 500 ms, no ping"),
              std::string::npos)
        << sys();
  }
}
