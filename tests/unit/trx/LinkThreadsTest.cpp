// The three transceiver-link threads on real pseudo-terminals, with a small
// peer of the test's own at the far end: the EXT IO stream, the CAT port
// search, the FT-817 poll.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "PtyEnd.h"
#include "TestRoot.h"
#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "state/ErrorCodes.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "trx/Cat.h"
#include "trx/CatSerial.h"
#include "trx/Serial.h"

namespace {

std::string packet(int type, char marker, const std::string& payload, int announced = -1) {
  int n = announced < 0 ? static_cast<int>(payload.size()) : announced;
  std::string out = {static_cast<char>(type), marker};
  for (int i = 0; i < 4; i++) out += static_cast<char>(0x30 | ((n >> (4 * i)) & 0xF));
  return out + payload;
}

// A nine-byte block: VFO A active, this block for VFO A.
std::string block(uint32_t hz) {
  std::string b(1, '\0');
  for (int i = 7; i >= 0; i--) b += static_cast<char>(0x30 | ((hz >> (4 * i)) & 0xF));
  return b;
}

template <typename F>
bool waitFor(F condition, int timeoutMs = 10000) {
  uint64_t end = monoMs() + static_cast<uint64_t>(timeoutMs);
  while (monoMs() < end) {
    if (condition()) return true;
    sleepMsUninterrupted(2);
  }
  return condition();
}

// A thread of the code under test, joined (or reported) at the end.
class Running {
 public:
  Running(void (*entry)(Works*), Works* w) : w_(w) {
    thread_ = std::thread([this, entry, w] {
      entry(w);
      done_ = true;
    });
  }
  // Stops every thread of the station, this one with them.
  ~Running() {
    w_->core.running = 0;
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }

 private:
  Works* w_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class TrxLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    st = makeStation();
    w = &st->works;
    w->core.running = 1;
    w->alarms.startupMute = 0;
    w->trx.modeWorkIdx = 1;
    strcpy(w->setup->SerPort, "/dev/RUMOSER");
    strcpy(w->setup->CatPort, "/dev/RUMOCAT");
    strcpy(w->setup->CatSerialPort, "/dev/RUMO817");
    w->setup->serialLinkEnable = '1';
    w->setup->catSerialEnable = '1';
  }
  void TearDown() override {
    w->setup->serialLinkEnable = '0';
    w->setup->catSerialEnable = '0';
    w->setup->EnableCAT = '0';
  }
  int32_t frequency() {
    TrxParams p{};
    getParameters(&p, w);
    return p.frequency;
  }

  TestRoot root;
  std::unique_ptr<Station> st;
  Works* w = nullptr;
};

TEST_F(TrxLinks, BlocksReachTheRecordAndRequestsGoOutAfterTheNextPacket) {
  PtyEnd trx(root, "dev/RUMOSER");
  Running serial(Serial, w);
  // Opening the port discards what is waiting: send once it is open.
  ASSERT_TRUE(waitFor([&] { return w->trx.serFD.load() >= 0; }));
  trx.send(packet(1, '1', block(14070000)));
  ASSERT_TRUE(waitFor([&] { return frequency() == 14070000; }));

  // Requests wait for a packet. They are made once the link has gone idle
  // after the first packet (its time-out line), so that packet's own turn,
  // which sends what is waiting, is over; then nothing goes out meanwhile.
  ASSERT_TRUE(waitFor([&] { return root.read("var/log/hfamp.stderr").find("TIMEOUT EXT IO 1") != std::string::npos; }));
  w->amp.driveLevel = 500;
  w->amp.powerRequest = 1;
  w->tuner.keyTuneRequest = 0x01;  // back to receive
  EXPECT_EQ(trx.receive(500), "");
  EXPECT_EQ(w->amp.powerRequest.load(), 1);

  trx.send(packet(0, '0', std::string(1024, '\x40')));
  EXPECT_EQ(trx.receive(5000, "TQ0500;"), "RX;TQ0500;") << "key request first, then the drive";
  EXPECT_TRUE(waitFor([&] { return w->amp.powerRequest.load() == 2; }));
  EXPECT_EQ(w->tuner.keyTuneRequest.load(), 0);
  EXPECT_EQ(w->tuner.keyTuneHold.load(), 30);

  // A tune carrier request waits while bits 4 and 5 differ, and goes once they agree.
  trx.clear();
  w->tuner.keyTuneRequest = 0x13;
  trx.send(packet(1, '1', block(7100000)));
  ASSERT_TRUE(waitFor([&] { return frequency() == 7100000; }));
  trx.send(packet(1, '1', block(7100000)));
  w->tuner.keyTuneRequest = 0x33;
  trx.send(packet(1, '1', block(7150000)));
  EXPECT_EQ(trx.receive(5000, "TX2;"), "TU120;TX2;");
  EXPECT_TRUE(waitFor([&] { return w->tuner.keyTuneRequest.load() == 0x32; }));
  EXPECT_EQ(trx.receive(0), "TU120;TX2;") << "sent once";
}

TEST_F(TrxLinks, SilenceRaisesTheLinkErrorOncePerHoldOff) {
  PtyEnd trx(root, "dev/RUMOSER");
  Running serial(Serial, w);
  ASSERT_TRUE(waitFor([&] { return ExistError(w, ERR_ZOL_EXTIO) == 1; }));
  EXPECT_EQ(w->core.linkErrorTimer.load(), EXTIO_HOLDOFF_MS);

  // While the hold-off runs (nothing counts it down here) it is not raised again.
  DeleteErrore(w, ERR_ZOL_EXTIO);
  ExtIoLinkTimeout(w, "test\n");
  EXPECT_EQ(ExistError(w, ERR_ZOL_EXTIO), 0);
  // Once it has run out, the silent link raises it again.
  w->core.linkErrorTimer = 0;
  ASSERT_TRUE(waitFor([&] { return ExistError(w, ERR_ZOL_EXTIO) == 1; }));

  // Outside work mode 1 only the hold-off starts.
  DeleteErrore(w, ERR_ZOL_EXTIO);
  w->trx.modeWorkIdx = 0;
  w->core.linkErrorTimer = 0;
  ASSERT_TRUE(waitFor([&] { return w->core.linkErrorTimer.load() == EXTIO_HOLDOFF_MS; }));
  EXPECT_EQ(ExistError(w, ERR_ZOL_EXTIO), 0);
}

TEST_F(TrxLinks, ModeChangeEndsTheLinkInsideAnIncompletePacket) {
  PtyEnd trx(root, "dev/RUMOSER");
  Running serial(Serial, w);
  ASSERT_TRUE(waitFor([&] { return w->trx.serFD.load() >= 0; }));
  // A spectrum line that stops after 10 of its 1024 bytes.
  trx.send(packet(0, '0', std::string(10, '\x50'), 1024));
  ASSERT_TRUE(waitFor([&] { return root.read("var/log/hfamp.stderr").find("TIMEOUT EXT IO 3") != std::string::npos; }));
  w->setup->serialLinkEnable = '0';
  EXPECT_TRUE(waitFor([&] { return serial.done(); }, 2000));
  EXPECT_NE(root.read("var/log/hfamp.stderr").find("Serial EXIT 30"), std::string::npos);
}

TEST_F(TrxLinks, MissingPortRaisesTheOpenError) {
  Running serial(Serial, w);
  ASSERT_TRUE(waitFor([&] { return serial.done(); }));
  EXPECT_EQ(ExistError(w, ERR_SERIAL_OPEN), 1);
  EXPECT_NE(root.read("var/log/syslog.log").find("Unable to open device /dev/RUMOSER"), std::string::npos);
}

// One CAT port candidate: answers "DT;" with its text, or stays silent.
struct CatCandidate {
  CatCandidate(const TestRoot& root, const std::string& node, std::string answer)
      : pty(root, node), answer_(std::move(answer)) {
    thread = std::thread([this] {
      while (!stop) {
        std::string got = pty.receive(20);
        if (!answered && got.find("DT;") != std::string::npos) {
          answered = true;
          if (!answer_.empty()) pty.send(answer_);
        }
        if (got.find("FA;") != std::string::npos) sawRead = true;
      }
    });
  }
  ~CatCandidate() {
    stop = true;
    thread.join();
  }
  PtyEnd pty;
  std::string answer_;
  std::atomic<bool> stop{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> sawRead{false};
  std::thread thread;
};

TEST_F(TrxLinks, CatSearchProbesTheLastPortFirstAndKeepsTheOneThatAnswers) {
  EXPECT_EQ(VerifyCAT(w), -1) << "no USB serial port at all";
  EXPECT_EQ(root.read("var/log/syslog.log").find("Unable to open device"), std::string::npos);

  CatCandidate other(root, "dev/ttyUSB0", "DT001;");
  CatCandidate trx(root, "dev/ttyUSB1", "DT001;");
  CatCandidate wrong(root, "dev/ttyUSB2", "ID0670;");
  CatCandidate silent(root, "dev/ttyUSB3", "");
  ASSERT_EQ(VerifyCAT(w), 0);
  EXPECT_GE(w->trx.catFD.load(), 0);
  EXPECT_TRUE(silent.answered && wrong.answered && trx.answered);
  EXPECT_FALSE(other.answered) << "the search stops at the first port that answers";
  std::string log = root.read("var/log/syslog.log");
  size_t s = log.find("Cannot connect ZOL using /dev/ttyUSB3"), r = log.find("Cannot connect ZOL using /dev/ttyUSB2");
  EXPECT_NE(s, std::string::npos);
  EXPECT_NE(r, std::string::npos);
  EXPECT_LT(s, r);

  // The port found is the relay's: text written to it reaches the transceiver.
  const char ask[] = "FA;";
  ASSERT_EQ(write(w->trx.catFD.load(), ask, 3), 3);
  EXPECT_TRUE(waitFor([&] { return trx.sawRead.load(); }));

  // The exit closes it and raises the CAT error.
  w->setup->EnableCAT = '1';
  ExitCAT(w);
  EXPECT_EQ(w->trx.catFD.load(), -1);
  EXPECT_EQ(w->setup->EnableCAT.load(), '0');
  EXPECT_EQ(w->remote.remoteRestart.load(), 1);
  EXPECT_EQ(ExistError(w, ERR_REMOTE_CAT), 1);
}

// The FT-817 end: answers each read-frequency command with `answer`.
TEST_F(TrxLinks, CatSensingFollowsTheFt817AndSurvivesBadAnswers) {
  PtyEnd radio(root, "dev/RUMO817");
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::string answer = std::string("\x01\x40\x70\x00\x01", 5);
  std::atomic<int> requests{0};
  std::thread peer([&] {
    size_t seen = 0;
    while (!stop) {
      std::string got = radio.receive(10);
      while (got.size() >= seen + 5) {
        if (got.compare(seen, 5, std::string("\0\0\0\0\x03", 5)) == 0) {
          requests++;
          std::lock_guard<std::mutex> l(lock);
          radio.send(answer);
        }
        seen += 5;
      }
    }
  });
  Running sensing(CatSerial, w);
  EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 14070000u; }));

  {
    std::lock_guard<std::mutex> l(lock);
    answer = std::string("\x01\x4A\x70\x00\x01", 5);
  }
  int before = requests;
  ASSERT_TRUE(waitFor([&] { return requests > before + 2; }));
  EXPECT_EQ(w->trx.catFrequency.load(), 14070000u) << "a bad BCD byte keeps the frequency";
  EXPECT_NE(root.read("var/log/hfamp.stderr").find("CAT FT817 freq not decoded :  01 4a 70 00 01"),
            std::string::npos);

  // Three bytes only: dropped at the time-out, then a new request goes out.
  {
    std::lock_guard<std::mutex> l(lock);
    answer = std::string("\x07\x10\x00", 3);
  }
  ASSERT_TRUE(waitFor([&] { return root.read("var/log/hfamp.stderr").find("TIMEOUT SERIAL CAT") != std::string::npos; }));
  {
    std::lock_guard<std::mutex> l(lock);
    answer = std::string("\x00\x35\x00\x00\x01", 5);
  }
  // The stale three bytes are gone: the next answer reads 3.5 MHz, not a mix.
  EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 3500000u; }));

  w->setup->catSerialEnable = '0';
  EXPECT_TRUE(waitFor([&] { return sensing.done(); }, 3000));
  stop = true;
  peer.join();
}

TEST_F(TrxLinks, CatSensingOpenFailureIsShownBySupervisor) {
  Running sensing(CatSerial, w);
  ASSERT_TRUE(waitFor([&] { return sensing.done(); }));
  EXPECT_EQ(w->core.openError.load(), 2);
  EXPECT_EQ(w->core.openErrorText.str(), "CAT: Unable to open device /dev/RUMO817");
}

}  // namespace

namespace {

// The remote checks against the station's USB (its sysfs tree, which the
// lsusb stand-in lists too) and a CAT port of the test's own.
TEST_F(TrxLinks, RemoteChecksNameWhatIsMissing) {
  auto plug = [&](const std::string& dir, const char* vendor, const char* product, bool on) {
    std::string d = root.path("sys/bus/usb/devices/" + dir);
    if (!on) {
      std::filesystem::remove_all(d);
      return;
    }
    std::filesystem::create_directories(d);
    root.write("sys/bus/usb/devices/" + dir + "/idVendor", std::string(vendor) + "\n");
    root.write("sys/bus/usb/devices/" + dir + "/idProduct", std::string(product) + "\n");
  };
  w->trx.usbVendor = 0x1234;
  w->trx.usbTransceiver = 0x0042;
  plug("1-1.1", "1234", "0043", true);  // another product of the maker: not the transceiver
  struct Case {
    const char* what;
    bool transceiver, catAnswers, audio;
    int expected;
  } cases[] = {
      {"everything there", true, true, true, 0},
      {"no transceiver on USB", false, true, true, 1},
      {"its CAT port silent", true, false, true, 2},
      {"no sound interface", true, true, false, 3},
  };
  for (const Case& c : cases) {
    plug("1-1.3", "1234", "0042", c.transceiver);
    plug("1-1.4", "0d8c", "01af", c.audio);
    CatCandidate port(root, "dev/ttyUSB0", c.catAnswers ? "DT001;" : "");
    EXPECT_EQ(Find_Remote_Settings(w), c.expected) << c.what;
    EXPECT_EQ(Get_AudioZOL(w), c.audio ? 1 : 0) << c.what;
    ExitCAT(w);
  }
  root.failCommand("lsusb");
  EXPECT_EQ(VerifyAudioZOL(w), 0);
  EXPECT_EQ(Get_AudioZOL(w), 0);
}

}  // namespace
