// The link thread on a real pseudo-terminal, with a small controller of
// the test's own at the far end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "amp/Crc8.h"
#include "amp/LinQueue.h"
#include "amp/StartupBurst.h"
#include "core/Threads.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

// The far end of ROOT/dev/ttyAMA0. Each complete frame the link sends is
// recorded, and `reply` says what goes back: an answer text (framed here
// with its CRC), raw bytes ("!" then the bytes), or nothing ("").
class PtyPeer {
 public:
  using Reply = std::function<std::string(const std::string& text)>;

  PtyPeer(const TestRoot& root, Reply reply) : reply_(std::move(reply)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
    char name[128];
    ptsname_r(master_, name, sizeof name);
    slaveName_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    std::filesystem::create_symlink(name, root.path("dev/ttyAMA0"));
    thread_ = std::thread([this] { run(); });
  }
  ~PtyPeer() {
    stop_ = true;
    thread_.join();
    close(master_);
    close(slave_);
  }

  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
  }
  // When each frame was complete at this end (monotonic ms).
  std::vector<uint64_t> times() {
    std::lock_guard<std::mutex> lock(lock_);
    return times_;
  }
  // The same in microseconds, and when the answer to each frame began to
  // go out (0 for none): never later than the link's reading of it.
  std::vector<uint64_t> timesUs() {
    std::lock_guard<std::mutex> lock(lock_);
    return timesUs_;
  }
  std::vector<uint64_t> answeredUs() {
    std::lock_guard<std::mutex> lock(lock_);
    return answeredUs_;
  }
  // Descriptors of this process open on the terminal, other than ours.
  int linkDescriptors() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == slaveName_) n++;
    }
    return n - 1;
  }

 private:
  void run() {
    std::string pending;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      for (ssize_t i = 0; i < n; i++) {
        pending += buf[i];
        if (buf[i] != ';') continue;
        std::string frame = pending;
        pending.clear();
        {
          std::lock_guard<std::mutex> lock(lock_);
          frames_.push_back(frame);
          times_.push_back(monoMs());
          timesUs_.push_back(monoUs());
          answeredUs_.push_back(0);
        }
        std::string out = reply_(frame.size() > 2 ? frame.substr(2) : frame);
        if (out.empty()) continue;
        if (out[0] == '!') {
          out.erase(0, 1);
        } else {
          char crc[3];
          snprintf(crc, sizeof crc, "%02X", Sys_Crc8Calculation(out.data(), out.size()));
          out = crc + out;
        }
        {
          std::lock_guard<std::mutex> lock(lock_);
          answeredUs_.back() = monoUs();
        }
        if (write(master_, out.data(), out.size()) < 0) return;
      }
    }
  }

  Reply reply_;
  int master_ = -1, slave_ = -1;
  std::string slaveName_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> frames_;
  std::vector<uint64_t> times_;
  std::vector<uint64_t> timesUs_;
  std::vector<uint64_t> answeredUs_;
};

// A status answer with nothing to report.
const char QUIET_STATUS[] = "ST0000000000000000002048204800000000;";

std::string echoController(const std::string& text) {
  if (text == "ST;") return QUIET_STATUS;
  if (text == "FM;") return "FM000014070000;";
  return text;
}

// Frames without their CRC digits.
std::vector<std::string> texts(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.size() > 2 ? f.substr(2) : f);
  return out;
}

}  // namespace

class LinkTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    w->setup->EnableLinear = '1';
    snprintf(w->setup->LinPort, sizeof w->setup->LinPort, "/dev/ttyAMA0");
  }
  void TearDown() override {
    stopLink();
    StationTest::TearDown();
  }
  void stopLink() {
    w->core.running = 0;
    JoinThreadLinear();
  }
  // Waits until pred holds (true) or the time is up (false).
  bool waitFor(const std::function<bool()>& pred, unsigned ms) {
    uint64_t end = monoMs() + ms;
    while (monoMs() < end) {
      if (pred()) return true;
      sleepMsUninterrupted(5);
    }
    return pred();
  }
};

TEST_F(LinkTest, StatusFirstThenOneQueuedCommandAfterEachStatusPoll) {
  PtyPeer peer(root, echoController);
  InitMicroCmd(w);
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 42; }, 20000));
  stopLink();
  std::vector<std::string> t = texts(peer.frames());
  std::vector<std::string> burst = {"VSM;",
                                    "ER0000;",
                                    "ER0001;",
                                    "ER0002;",
                                    "ER0003;",
                                    "MP0;",
                                    "TS4095409515003700;",
                                    "FN1100;",
                                    "AN0;",
                                    "SA1;",
                                    "FS00001;",
                                    "MT100000000;",
                                    "PS0001100000000000;",
                                    "GM00020100;",
                                    "GS;",
                                    "CPFFFF;",
                                    "MR0;",
                                    "CM1.000000000;"};
  std::vector<std::string> expected;
  for (const auto& b : burst) {
    expected.push_back("ST;");
    expected.push_back(b);
  }
  for (int i = 0; i < 3; i++) {
    expected.push_back("ST;");
    expected.push_back("FM;");
  }
  t.resize(expected.size());
  EXPECT_EQ(t, expected);
  EXPECT_EQ(peer.frames()[0], "4dST;");
  EXPECT_NE(err().find("OK works->linFD="), std::string::npos);
  EXPECT_EQ(w->amp.measuredFrequency, 14070000);
  EXPECT_EQ(w->alarms.startupMute & 1, 0) << "the protection clear was acknowledged";
  EXPECT_EQ(w->amp.microState & 1, 1);
}

TEST_F(LinkTest, ACommandWithoutAnswerIsSentFourTimesThenPollingResumes) {
  w->alarms.startupMute = 0;
  std::atomic<int> silentFm{4};
  PtyPeer peer(root, [&](const std::string& text) -> std::string {
    if (text == "FM;" && silentFm.fetch_sub(1) > 0) return "";
    return echoController(text);
  });
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 10; }, 20000));
  stopLink();
  std::vector<std::string> t = texts(peer.frames());
  t.resize(10);
  EXPECT_EQ(t, (std::vector<std::string>{"ST;", "FM;", "FM;", "FM;", "FM;", "ST;", "FM;", "ST;", "FM;", "ST;"}));
  EXPECT_EQ(ExistError(w, ERR_COMM), 1);
  std::string e = err();
  EXPECT_NE(e.find("---------------------------------------STOP RETRAY!! FM (4, 3) Restart da ST (Timer: 2000)\n"),
            std::string::npos);
  EXPECT_EQ(e.find("Add: N: 1 err:4\n"), e.rfind("Add: N: 1 err:4\n"));
}

TEST_F(LinkTest, ARetryWhileTheLinkCyclesKeepsOneOwnerOfThePort) {
  PtyPeer peer(root, [](const std::string&) { return std::string(); });
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 1; }, 5000));
  std::atomic<bool> watching{true};
  std::atomic<int> most{0};
  std::thread watcher([&] {
    while (watching) {
      int n = peer.linkDescriptors();
      if (n > most) most = n;
      sleepMsUninterrupted(1);
    }
  });
  for (int retry = 0; retry < 5; retry++) {
    // The operator's Retry on the device-error prompt.
    w->core.openError = -1;
    size_t before = peer.frames().size();
    StartThreadLinear(w);
    EXPECT_TRUE(waitFor([&] { return peer.linkDescriptors() == 1; }, 5000));
    ASSERT_TRUE(waitFor([&] { return peer.frames().size() > before; }, 5000)) << "the new link sends";
  }
  watching = false;
  watcher.join();
  EXPECT_EQ(most, 1);
  // Each start begins again with the status poll.
  for (const auto& t : texts(peer.frames())) EXPECT_EQ(t, "ST;");
  stopLink();
  EXPECT_EQ(peer.linkDescriptors(), 0) << "the link closes its port when it ends";
  EXPECT_EQ(w->amp.linFD, -1);
}

TEST_F(LinkTest, WithoutThePortEveryExchangeTimesOutAndIsRetried) {
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return err().find("ERROR LINEAR: RETRAY ST (1 , 1)") != std::string::npos; }, 5000));
  EXPECT_EQ(w->core.openError, 1);
  EXPECT_EQ(w->core.openErrorText.str(), "Linear: Unable to open device /dev/ttyAMA0");
  EXPECT_EQ(w->amp.linFD, -1);
  EXPECT_NE(err().find("Unable to open device /dev/ttyAMA0\n"), std::string::npos);
  EXPECT_NE(root.read("var/log/syslog.log").find("error Unable to open device /dev/ttyAMA0"), std::string::npos);
}

TEST_F(LinkTest, NoiseOnTheLineIsSurvivedAndPollingResumes) {
  std::atomic<bool> noisy{true};
  std::mt19937 rng(3);
  std::mutex rngLock;
  PtyPeer peer(root, [&](const std::string& text) -> std::string {
    if (!noisy) return echoController(text);
    std::lock_guard<std::mutex> lock(rngLock);
    // Now and then more than an answer buffer holds without a ';'.
    std::string junk = "!";
    bool overrun = rng() % 20 == 0;
    size_t n = overrun ? 600 : rng() % 120;
    for (size_t i = 0; i < n; i++) {
      char c = static_cast<char>(rng() % 256);
      junk.push_back(!overrun && rng() % 40 == 0 ? ';' : c == ';' ? ':' : c);
    }
    return junk;
  });
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 40; }, 60000));
  noisy = false;
  w->amp.measuredFrequency = 0;
  ASSERT_TRUE(waitFor([&] { return w->amp.measuredFrequency.load() == 14070000; }, 20000));
  EXPECT_NE(err().find("**** CHK ERROR!!"), std::string::npos);
}

TEST_F(LinkTest, HoldingTheControllerInResetLeavesThePortAlone) {
  PtyPeer peer(root, echoController);
  IncPNTIn_CMDLinear(LIN_MICRO_RESET_ON, w);
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return linearProcessStatus.load() == LIN_IDLE; }, 5000));
  // The peer reads on its own thread: wait until it has the last frame sent.
  ASSERT_TRUE(waitFor([&] { return !peer.frames().empty() && texts(peer.frames()).back() == "MR1;"; }, 5000));
  size_t n = peer.frames().size();
  sleepMsUninterrupted(2500);
  EXPECT_EQ(peer.frames().size(), n);
  EXPECT_EQ(texts(peer.frames()).back(), "MR1;");
}

TEST_F(LinkTest, AnswersThatFailTheirCrcAreRetriedLikeSilenceAndEndInTheLinkError) {
  w->alarms.startupMute = 0;
  // Every answer is the right text with wrong CRC digits.
  PtyPeer peer(root, [](const std::string& text) { return "!00" + echoController(text); });
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return ExistError(w, ERR_COMM) == 1; }, 20000)) << err();
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 5; }, 20000));
  stopLink();
  std::vector<std::string> t = texts(peer.frames());
  t.resize(5);
  EXPECT_EQ(t, (std::vector<std::string>{"ST;", "ST;", "ST;", "ST;", "ST;"}));
  std::string e = err();
  char check[64];
  snprintf(check, sizeof check, "**** CHK ERROR!! %02X 00\n", Sys_Crc8Calculation(QUIET_STATUS, strlen(QUIET_STATUS)));
  EXPECT_NE(e.find(check), std::string::npos);
  EXPECT_NE(e.find("--------------------------------------- ERROR LINEAR: RETRAY ST (1 , 1)\n"), std::string::npos);
  EXPECT_NE(e.find("---------------------------------------STOP RETRAY!! ST (4, 3) Restart da ST (Timer: 2000)\n"),
            std::string::npos);
}

TEST_F(LinkTest, TheAnswerTimeOutIsNeverShorterThanItsTime) {
  PtyPeer peer(root, [](const std::string&) { return std::string(); });
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 4; }, 20000));
  stopLink();
  std::vector<uint64_t> at = peer.times();
  // Measured at the far end, so the bound allows for the frame's own
  // travel; how close the time-out comes to 1.5 s is a benchmark's matter.
  // The first frame's time also holds the far end's own first read (under
  // an emulator, the translation of its code): the gaps after it are
  // measured.
  for (size_t i = 2; i < 4; i++) EXPECT_GE(at[i] - at[i - 1], static_cast<uint64_t>(LIN_TIMEOUT_MS - 5)) << i;
}

// The pause after an answer, 10 ms after a status answer and 20 ms after
// any other, runs from the answer's arrival: an answer that comes late
// (here the frequency's, 12 ms after its poll) does not shorten it, and
// decoding does not lengthen it. Measured at the far end from the moment
// each answer starts out, which is never after the link reads it, so no
// gap may be shorter than its pause; the median overshoot is what a loaded
// machine still holds to well under the 10 ms that tell the pauses apart.
TEST_F(LinkTest, PausesRunFromTheAnswersArrival) {
  PtyPeer peer(root, [](const std::string& text) {
    if (text == "FM;") sleepMsUninterrupted(12);
    return echoController(text);
  });
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return peer.frames().size() >= 60; }, 30000));
  stopLink();
  std::vector<std::string> t = texts(peer.frames());
  std::vector<uint64_t> at = peer.timesUs(), answered = peer.answeredUs();
  std::vector<double> overshootMs[2];
  for (size_t i = 1; i < t.size() && i < at.size(); i++) {
    if (answered[i - 1] == 0) continue;
    const bool afterStatus = t[i - 1] == "ST;";
    const uint64_t pauseUs = afterStatus ? 10000 : 20000;
    const uint64_t gap = at[i] - answered[i - 1];
    EXPECT_GE(gap, pauseUs) << "after " << t[i - 1] << " (frame " << i << ")";
    overshootMs[afterStatus ? 0 : 1].push_back(static_cast<double>(gap - std::min(gap, pauseUs)) / 1000.0);
  }
  for (auto& o : overshootMs) {
    ASSERT_GE(o.size(), 20u);
    std::sort(o.begin(), o.end());
    EXPECT_LT(o[o.size() / 2], 5.0) << "median overshoot, ms";
  }
}

TEST_F(LinkTest, ARetryDuringShutdownLeavesNoLinkBehindTheJoin) {
  PtyPeer peer(root, echoController);
  StartThreadLinear(w);
  std::atomic<int> retries{0};
  std::atomic<bool> pressing{true};
  // The operator keeps pressing Retry on the front panel's thread.
  std::thread panel([&] {
    while (pressing) {
      w->core.openError = -1;
      StartThreadLinear(w);
      retries++;
    }
  });
  ASSERT_TRUE(waitFor([&] { return retries.load() >= 5; }, 20000)) << retries.load() << " running " << w->core.running.load();
  // Shutdown, on main's thread, meanwhile.
  w->core.running = 0;
  JoinThreadLinear();
  int after = retries.load();
  ASSERT_TRUE(waitFor([&] { return retries.load() >= after + 5; }, 20000)) << "Retry is still pressed";
  pressing = false;
  panel.join();
  EXPECT_FALSE(thrLin.joinable()) << "a link started after the join would outlive the record";
  EXPECT_EQ(w->amp.linFD, -1);
}

// The service watchdog's view of the link: running while the thread lives,
// moving on even at its slowest pace (the controller held in reset, one
// turn a second), and no longer running once it has ended, so that an ended
// link is not mistaken for a stuck one.
TEST_F(LinkTest, TheLinkShowsTheWatchdogThatItRunsAndMovesOnUntilItEnds) {
  PtyPeer peer(root, echoController);
  IncPNTIn_CMDLinear(LIN_MICRO_RESET_ON, w);
  EXPECT_EQ(w->amp.linRunning, 0);
  StartThreadLinear(w);
  ASSERT_TRUE(waitFor([&] { return linearProcessStatus.load() == LIN_IDLE; }, 5000));
  EXPECT_EQ(w->amp.linRunning, 1);
  for (int turn = 0; turn < 2; turn++) {
    uint32_t beats = w->amp.linBeats.load();
    EXPECT_TRUE(waitFor([&] { return w->amp.linBeats.load() != beats; }, 5000)) << "idle turn " << turn;
  }
  stopLink();
  EXPECT_EQ(w->amp.linRunning, 0);
}
