#include <gtest/gtest.h>

#include <thread>

#include "StationTest.h"
#include "amp/StartupBurst.h"
#include "core/Main.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

namespace {

const std::vector<int> BURST = {LIN_READ_VERSION,
                                LIN_READ_EE0,
                                LIN_READ_EE1,
                                LIN_READ_EE2,
                                LIN_READ_EE3,
                                LIN_PROTECT_OFF,
                                LIN_SET_THRESHOLDS,
                                LIN_SET_FAN,
                                LIN_SET_AN,
                                LIN_SELECT_ANTENNA,
                                LIN_SET_FREQ_SENSE,
                                LIN_SET_TUNE,
                                LIN_SET_PROTECTION_PARAMS,
                                LIN_SET_GENERIC_MODE,
                                LIN_READ_GENERAL,
                                LIN_CLEAR_PROTECTION,
                                LIN_MICRO_RESET_OFF,
                                LIN_SET_MULTIPLIER};

// The positions of each text in order, or a failure naming the first missing one.
::testing::AssertionResult inOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const auto& t : texts) {
    size_t p = log.find(t, at);
    if (p == std::string::npos) return ::testing::AssertionFailure() << "missing (in order): " << t;
    at = p + t.size();
  }
  return ::testing::AssertionSuccess();
}

// Runs hfampMain on its own thread; clears running and joins on the way
// out whatever the test's outcome.
struct Program {
  explicit Program(Station& st) : works(&st.works), th([this, &st] { result = hfampMain(st); }) {}
  ~Program() { stop(); }
  void stop() {
    if (!th.joinable()) return;
    works->core.running = 0;
    th.join();
  }
  Works* works;
  int result = -1;
  std::thread th;
};

// The splash countdown from 10 down to the count it reached in 11 s; the
// front panel's answer at count 5 may take some of that time.
std::vector<std::string> countdownLines() {
  std::vector<std::string> out;
  for (int n = 10; n >= 5; n--) {
    char line[32];
    snprintf(line, sizeof line, "Time Loading ...%2d..\n", n);
    out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(StartupBurst, QueuesTheBurstInOrderWithFullFan) {
  TestRoot root;
  logQuietStderr(true);
  auto st = makeStation();
  Works* w = &st->works;
  w->amp.thresholdRow = 3;
  InitMicroCmd(w);
  EXPECT_EQ(pendingCodes(w), BURST);
  EXPECT_EQ(w->amp.fanPercent, 100);
  EXPECT_EQ(w->amp.fanPercentSent, 100);
  // Without calibration rows the burst carries the default thresholds.
  EXPECT_EQ(w->amp.thresholdRow, 0);
  EXPECT_EQ(w->amp.bandThresholds[2], 1500);
  EXPECT_EQ(root.read("var/log/hfamp.stderr"), "Init CRT ... ");
  logQuietStderr(false);
}

// The whole program in this process: start-up in order, idle, and an
// orderly shutdown once running is cleared.
TEST(Startup, RunsItsOrderThenShutsDownWhenRunningIsCleared) {
  TestRoot root;
  logQuietStderr(true);
  auto st = std::make_unique<Station>();
  Works* w = &st->works;
  Program program(*st);
  // The idle loop is reached once the splash is over.
  uint64_t end = monoMs() + 60000;
  while (w->core.startupDone.load() == 0 && monoMs() < end) sleepMsUninterrupted(50);
  ASSERT_EQ(w->core.startupDone.load(), 1);
  // The supervisor's first cycle evaluates the frequency (the
  // transceiver's, 0 without it in work mode 1: no band).
  end = monoMs() + 30000;
  while (w->core.bandRow.load() == -1 && monoMs() < end) sleepMsUninterrupted(20);
  EXPECT_EQ(w->core.bandRow, 100);
  // Without a link thread the burst waits in the ring, followed by the
  // general settings of the bank's work mode and, once, the supervisor's
  // frequency actions: the frequency and (thresholdRow back at -1 after
  // setup.txt) the default thresholds.
  std::vector<int> queued = BURST;
  queued.insert(queued.end(), {LIN_SET_GENERAL, LIN_SET_FREQ, LIN_SET_THRESHOLDS});
  sleepMsUninterrupted(200);
  EXPECT_EQ(pendingCodes(w), queued);
  EXPECT_EQ(root.lines("opt/set/setup.txt").size(), 75u);

  program.stop();
  logQuietStderr(false);
  EXPECT_EQ(program.result, 0);

  std::string err = root.read("var/log/hfamp.stderr");
  std::vector<std::string> order = {"START Main ----------------------------------------------------------------\n",
                                    "VELMAR version 01.026\n", "************ NOME: \n", "Init CRT ... ",
                                    "Ventola File 0 not FOUND!!\n", "Ventola File 1 not FOUND!!\n",
                                    "Ventola File 2 not FOUND!!\n", "Filter File not FOUND!!\n", "Init Setup! ",
                                    // No band table yet: the default one, work mode 1.
                                    "ModeWorkIdx 1 \n"};
  for (const auto& l : countdownLines()) order.push_back(l);
  order.push_back("Close..\n");
  order.push_back("Closed!\n");
  EXPECT_TRUE(inOrder(err, order)) << err;

  std::string sys = root.read("var/log/syslog.log");
  EXPECT_TRUE(inOrder(sys, {"VELMAR version 01.026", "Communicator operations end", "Communicator joined Key end",
                            "Communicator joined Wsocket end", "Communicator joined Linear end",
                            "Communicator joined Time end", "Communicator joined GPIO end"}))
      << sys;
  // Threads whose settings are off are not joined (nor logged).
  EXPECT_EQ(sys.find("Communicator joined Cat end"), std::string::npos);
  EXPECT_EQ(sys.find("Communicator joined FFT end"), std::string::npos);
  // With all remote settings off no remote check is made.
  EXPECT_EQ(w->core.remoteProbed, 0);
  EXPECT_EQ(err.find("REMOTE STOP"), std::string::npos);
}

TEST(Startup, RemoteSettingsOnStopTheRemoteSideAndProbe) {
  TestRoot root;
  logQuietStderr(true);
  root.write("opt/set/setup.txt",
             "EnableCAT: 1\nEnableKeyb: 0\nEnableGPIO: 0\nEnableTime: 0\nWebSocket: 0\nEnableLinear: 0\n");
  auto st = std::make_unique<Station>();
  Works* w = &st->works;
  Program program(*st);
  uint64_t end = monoMs() + 90000;
  while (w->core.remoteProbed.load() == 0 && monoMs() < end) sleepMsUninterrupted(50);
  program.stop();
  logQuietStderr(false);
  EXPECT_EQ(w->core.remoteProbed, 1);
  // Nothing is found without the transceiver: the remote side stays off for a restart.
  EXPECT_EQ(w->remote.remoteRestart, 1);
  EXPECT_EQ(w->setup->EnableCAT.load(), '0');
  std::string err = root.read("var/log/hfamp.stderr");
  EXPECT_NE(err.find(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n"), std::string::npos);
  EXPECT_EQ(err.find("Remote GO!"), std::string::npos);
  // The stop saved the settings with CAT off.
  bool catOff = false;
  for (const auto& l : root.lines("opt/set/setup.txt")) catOff |= l == "EnableCAT: 0";
  EXPECT_TRUE(catOff);
  std::string sys = root.read("var/log/syslog.log");
  EXPECT_EQ(sys.find("Communicator joined GPIO end"), std::string::npos);
  EXPECT_EQ(sys.find("Communicator joined Linear end"), std::string::npos);
}
