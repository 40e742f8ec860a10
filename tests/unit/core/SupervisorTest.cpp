// The periodic supervisor, one cycle at a time: the frequency sources of
// the work modes and the actions on a change, the view while
// transmitting, the screen saver, the network reading, the drawing block,
// and the software timers of the end of a cycle.
#include <regex>

#include "../display/DisplayFixture.h"
#include "StationTest.h"
#include "amp/Thermal.h"
#include "config/Banks.h"
#include "core/Supervisor.h"
#include "display/Plot.h"
#include "platform/Clock.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"

namespace {

class Supervisor : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // The default band table: every band bypassed, antenna 1, tuner bypassed.
    InitTabAntenna(w, 0);
    w->trx.modeWorkIdx = 0;
    // As start-up leaves it: the screen saver counts from now, the
    // network was read just now (so no reading thread outlives a test
    // that does not wait for it).
    w->ui.lastKeyTime = wallTime();
    w->sys.lanCheckTime = wallTime();
  }
  // One cycle; returns what it queued.
  std::vector<int> cycle() {
    SupervisorStep(w, context);
    std::vector<int> out = pending();
    drain();
    return out;
  }
  void transmitting(bool on) { w->amp.statusFlags[1] = on ? 0x01 : 0x00; }
  int commandRuns(const std::string& name) const {
    int n = 0;
    for (const std::string& l : root.lines("var/log/commands.log")) n += l == name;
    return n;
  }

  SupervisorContext context;
};

const std::vector<int> NONE = {};

}  // namespace

TEST_F(Supervisor, TheAmplifiersCounterIsActedOnOncePerChangeAndNotWhileTransmitting) {
  w->amp.measuredFrequency = 14200000;
  w->tuner.tuneFineRequest = 1;
  // The first cycle after start evaluates the frequency whatever it is:
  // the default thresholds, and the 20 m row's bypassed tuner.
  EXPECT_EQ(cycle(), (std::vector<int>{LIN_SET_THRESHOLDS, LIN_TUNE_BYPASS}));
  EXPECT_EQ(w->core.frequency, 14200000u);
  EXPECT_EQ(w->core.lastFrequency, 14200000u);
  EXPECT_EQ(w->core.bandRow, 5);
  EXPECT_EQ(w->tuner.tuneFineRequest, 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(cycle(), NONE);

  w->amp.measuredFrequency = 7100000;
  EXPECT_EQ(cycle(), std::vector<int>{LIN_TUNE_BYPASS});
  EXPECT_EQ(w->core.bandRow, 3);

  // A new frequency during a transmission is followed but not acted on
  // until the amplifier is back in reception.
  transmitting(true);
  w->amp.measuredFrequency = 3600000;
  EXPECT_EQ(cycle(), NONE);
  EXPECT_EQ(cycle(), NONE);
  EXPECT_EQ(w->core.frequency, 3600000u);
  EXPECT_EQ(w->core.lastFrequency, 7100000u);
  transmitting(false);
  EXPECT_EQ(cycle(), std::vector<int>{LIN_TUNE_BYPASS});
  EXPECT_EQ(w->core.bandRow, 1);

  // -1 (a bank change, the error recovery) acts again without a change.
  w->core.bandRow = -1;
  EXPECT_EQ(cycle(), std::vector<int>{LIN_TUNE_BYPASS});
  // The antenna input belongs to the transceiver link: outside its mode it goes to 0.
  w->amp.antennaIn = 2;
  EXPECT_EQ(cycle(), std::vector<int>{LIN_SET_AN});
  EXPECT_EQ(w->amp.antennaIn, 0);
}

TEST_F(Supervisor, TheTransceiversFrequencyAndAntennaInWorkMode1) {
  w->trx.modeWorkIdx = 1;
  w->trxParams->frequency = 7100000;
  w->trxParams->an = 2;
  EXPECT_EQ(cycle(), (std::vector<int>{LIN_SET_FREQ, LIN_SET_THRESHOLDS, LIN_TUNE_BYPASS, LIN_SET_AN}));
  EXPECT_EQ(w->core.frequency, 7100000u);
  EXPECT_EQ(w->amp.antennaIn, 2);
  EXPECT_NE(err().find("----------***************** SET ANTENNA IN:2 (0 0)\n"), std::string::npos) << err();

  // While the amplifier transmits the new frequency is not even copied.
  transmitting(true);
  w->trxParams->frequency = 14200000;
  EXPECT_EQ(cycle(), NONE);
  EXPECT_EQ(w->core.frequency, 7100000u);
  transmitting(false);
  EXPECT_EQ(cycle(), (std::vector<int>{LIN_SET_FREQ, LIN_TUNE_BYPASS}));

  // The transceiver's own transmission: its flag is copied and the antenna waits.
  w->trxParams->transmit = 1;
  w->trxParams->an = 1;
  EXPECT_EQ(cycle(), NONE);
  EXPECT_EQ(w->trx.trxTransmitting, 1);
  EXPECT_EQ(w->amp.antennaIn, 2);
  w->trxParams->transmit = 0;
  EXPECT_EQ(cycle(), std::vector<int>{LIN_SET_AN});
  EXPECT_EQ(w->trx.trxTransmitting, 0);
  EXPECT_EQ(w->amp.antennaIn, 1);
}

TEST_F(Supervisor, CatSensingAndUnknownWorkModes) {
  w->trx.modeWorkIdx = 2;
  w->trx.catFrequency = 21200000;
  w->amp.antennaIn = 1;
  EXPECT_EQ(cycle(), (std::vector<int>{LIN_SET_AN, LIN_SET_FREQ, LIN_SET_THRESHOLDS, LIN_TUNE_BYPASS}));
  EXPECT_EQ(w->core.frequency, 21200000u);
  EXPECT_EQ(w->core.bandRow, 7);
  // No work mode: the frequency is left as it is.
  w->trx.modeWorkIdx = -1;
  w->trx.catFrequency = 7100000;
  w->amp.measuredFrequency = 3600000;
  EXPECT_EQ(cycle(), NONE);
  EXPECT_EQ(w->core.frequency, 21200000u);
}

TEST_F(Supervisor, TheTransmitViewAndBack) {
  w->core.viewType = 1;
  w->core.viewTX = 2;
  cycle();
  EXPECT_EQ(w->display.imageName.str(), "img1");
  transmitting(true);
  cycle();
  EXPECT_EQ(w->core.viewType, 2);
  EXPECT_EQ(w->core.viewTypeSaved, 1);
  EXPECT_EQ(w->display.imageName.str(), "img3");
  // The operator changes the view while transmitting; reception restores the saved one.
  w->core.viewType = 4;
  cycle();
  EXPECT_EQ(w->core.viewTypeSaved, 1);
  transmitting(false);
  cycle();
  EXPECT_EQ(w->core.viewType, 1);
  EXPECT_EQ(w->core.viewTypeSaved, -1);
  EXPECT_EQ(w->display.imageName.str(), "img1");
  // The plot views set the plot's horizontal scale with their picture.
  w->core.viewTX = 5;
  transmitting(true);
  cycle();
  EXPECT_EQ(w->display.imageName.str(), "m5a");
  EXPECT_EQ(divX, 8);
  EXPECT_EQ(xRangeEnd, 427);
  EXPECT_EQ(w->display.plotSpan, 80000);
  transmitting(false);
  cycle();
  w->core.viewType = 4;
  w->core.redrawWorkImage = 1;
  cycle();
  EXPECT_EQ(w->core.redrawWorkImage, 0);
  EXPECT_EQ(divX, 16);
  EXPECT_EQ(xRangeEnd, 854);
  EXPECT_EQ(w->display.plotSpan, 160000);
  // A view of no picture keeps the last one.
  w->core.viewType = 9;
  w->core.redrawWorkImage = 1;
  cycle();
  EXPECT_EQ(w->display.imageName.str(), "m5a");
  // Outside work mode 1 the working screen switches the transceiver link off.
  EXPECT_EQ(w->setup->serialLinkEnable.load(), '0');
  w->core.viewType = 1;

  // Without a transmit view nothing changes.
  w->core.viewTX = 0;
  transmitting(true);
  cycle();
  EXPECT_EQ(w->core.viewType, 1);
  EXPECT_EQ(w->core.viewTypeSaved, -1);
}

TEST_F(Supervisor, TheScreenSaverStartsAfterItsMinutesAndWakesUp) {
  UiState& ui = w->ui;
  w->amp.measuredFrequency = 14070000;
  cycle();
  struct Case {
    int index;
    time_t idleSeconds;
    bool on;
  } cases[] = {
      {5, 59, false},     {5, 61, true},     {4, 59 * 60 + 59, false}, {4, 60 * 60, true},
      {0, 4 * 60, false}, {0, 5 * 60, true}, {9, 100000, false},       {-1, 100000, false},
  };
  for (const Case& c : cases) {
    ui.screenSaverOn = 0;
    ui.saveScreenIdx = c.index;
    ui.lastKeyTime = wallTime() - c.idleSeconds;
    cycle();
    EXPECT_EQ(ui.screenSaverOn, c.on ? 1 : 0) << c.index << " " << c.idleSeconds;
  }
  ASSERT_EQ(ui.screenSaverOn, 0);

  ui.saveScreenIdx = 5;
  ui.lastKeyTime = wallTime() - 120;
  w->amp.ampModel = '1';
  cycle();
  ASSERT_EQ(ui.screenSaverOn, 1);
  EXPECT_EQ(w->display.imageName.str(), "start120");
  // While it is shown only the drawing pauses: the board's temperatures,
  // which the CPU fan runs on, are still read (at most once a second).
  root.write("var/bench/board_temp", "71.5 60.0\n");
  int reads = commandRuns("my_temp");
  w->sys.cpuTempReadMs = 0;
  cycle();
  EXPECT_EQ(commandRuns("my_temp"), reads + 1);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp, 71.5f);
  cycle();
  EXPECT_EQ(commandRuns("my_temp"), reads + 1) << "not again within the second";

  // Each of these wakes the working screen.
  clearErr();
  struct Wake {
    const char* what;
    void (*make)(Works*);
    void (*undo)(Works*);
  } wakes[] = {
      {"transmit", [](Works* x) { x->amp.statusFlags[1] = 1; }, [](Works* x) { x->amp.statusFlags[1] = 0; }},
      {"alarm bit", [](Works* x) { x->amp.statusFlags[3] = 0x08; }, [](Works* x) { x->amp.statusFlags[3] = 0; }},
      {"frequency", [](Works* x) { x->amp.measuredFrequency = 7050000; }, [](Works*) {}},
      {"transceiver transmit",
       [](Works* x) {
         x->trx.modeWorkIdx = 1;
         x->trxParams->transmit = 1;
         x->trxParams->frequency = 7050000;
       },
       [](Works* x) { x->trxParams->transmit = 0; }},
  };
  for (const Wake& k : wakes) {
    ui.lastKeyTime = wallTime() - 120;
    ui.screenState = 6;
    cycle();
    ASSERT_EQ(ui.screenSaverOn, 1) << k.what;
    k.make(w);
    cycle();
    EXPECT_EQ(ui.screenSaverOn, 0) << k.what;
    EXPECT_EQ(ui.screenState, 0) << k.what;
    EXPECT_EQ(w->display.imageName.str(), "img1b") << k.what;
    EXPECT_GE(ui.lastKeyTime.load(), wallTime() - 1) << k.what;
    k.undo(w);
  }
  int wakesLogged = 0;
  std::string log = err();
  for (size_t at = 0; (at = log.find("----------> DISATTIVO SAVE SCREEN\n", at)) != std::string::npos; at++)
    wakesLogged++;
  EXPECT_EQ(wakesLogged, 4);
}

TEST_F(Supervisor, StartUpFailureAndTheOperatorsAnswer) {
  w->core.openError = 1;
  w->ui.screenState = 5;
  cycle();
  EXPECT_EQ(w->core.openError, 1);
  EXPECT_EQ(w->ui.screenState, 5);
  w->core.openError = -1;
  cycle();
  EXPECT_EQ(w->core.openError, 0);
  EXPECT_EQ(w->ui.screenState, 0);
}

TEST_F(Supervisor, TheNetworkReadingIsRestartedEveryTwoMinutes) {
  SysState& s = w->sys;
  auto settle = [&] {
    uint64_t end = monoMs() + 10000;
    while (s.lanBusy.load() != 0 && monoMs() < end) sleepMs(5);
  };
  s.lanCheckTime = wallTime() - 119;
  cycle();
  EXPECT_EQ(s.lanBusy, 0);
  EXPECT_LT(s.lanCheckTime.load(), wallTime() - 100);
  // An update armed holds the reading back.
  s.lanCheckTime = wallTime() - 121;
  s.sysFlags = 0x08;
  cycle();
  EXPECT_EQ(s.lanBusy, 0);
  s.sysFlags = 0;
  cycle();
  settle();
  EXPECT_GE(s.lanCheckTime.load(), wallTime() - 5);
}

TEST_F(Supervisor, TheStatusLineEndsAtX780AndTheUnitNameStandsLeft) {
  displaytest::MemoryFb fb(800, 480, 4);
  w->display.fb = fb;
  displaytest::loadPanelFonts();
  w->sys.lanText.set("LAN ok");
  w->sys.unitName.set("Station A");
  w->amp.measuredFrequency = 14070000;
  // No pictures beside the test: the background stays black. The first
  // cycle puts the working picture in; the second is an ordinary one.
  fb.fillBackground(0);
  cycle();
  cycle();
  auto litColumns = [&](int fromX, int toX, int* left, int* right) {
    *left = 800;
    *right = -1;
    for (int y = 0; y < 24; y++)
      for (int x = fromX; x < toX; x++)
        if (!fb.backIs(x, y, 0, 0, 0)) {
          *left = std::min(*left, x);
          *right = std::max(*right, x);
        }
  };
  int left = 0, right = 0;
  litColumns(0, 800, &left, &right);
  EXPECT_GE(right, 770);
  EXPECT_LE(right, 780);
  EXPECT_GE(left, 25);
  EXPECT_LE(left, 28);
  // The date of this second, and the CPU temperatures read once.
  EXPECT_TRUE(std::regex_match(w->sys.dateTimeText.str(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(commandRuns("my_temp"), 1);
  EXPECT_FLOAT_EQ(w->sys.cpuTemp, 45.0f);
  // In overlay 1 the status line is left out; the name stays.
  w->ui.screenMode = 1;
  cycle();
  litColumns(300, 800, &left, &right);
  EXPECT_EQ(right, -1);
  litColumns(0, 300, &left, &right);
  EXPECT_GE(left, 25);
  EXPECT_GT(right, 60);
  EXPECT_LE(right, 150);
  // The screen saver's picture keeps the name on every frame it shows.
  w->ui.screenMode = 0;
  w->ui.saveScreenIdx = 5;
  w->ui.lastKeyTime = wallTime() - 120;
  cycle();
  ASSERT_EQ(w->ui.screenSaverOn, 1);
  for (int i = 0; i < 2; i++) {
    cycle();
    litColumns(0, 300, &left, &right);
    EXPECT_GE(left, 25) << i;
    EXPECT_GT(right, 60) << "the name is there " << i;
    EXPECT_LE(right, 150) << i;
    litColumns(300, 800, &left, &right);
    EXPECT_EQ(right, -1) << "no status line under the saver";
  }
  w->display.fb = nullptr;
  TTFUnloadAll();
}

TEST_F(Supervisor, TheHoldOffCountsDownToZero) {
  w->core.linkErrorTimer = 2000;
  SupervisorTimers(w, 40);
  EXPECT_EQ(w->core.linkErrorTimer, 1960);
  SupervisorTimers(w, 2500);
  EXPECT_EQ(w->core.linkErrorTimer, 0);
  SupervisorTimers(w, 40);
  EXPECT_EQ(w->core.linkErrorTimer, 0);
}

TEST_F(Supervisor, PeaksStepDownEverySecondCycleWhileTheirHoldRuns) {
  CoreState& c = w->core;
  c.fwdPeakValue = 50.0f;
  c.fwdPeakHold = TimerPeakSec.load();
  c.rightPeakValue = 10.0f;
  c.rightPeakHold = 100;
  for (int i = 0; i < 10; i++) SupervisorTimers(w, 40);
  EXPECT_FLOAT_EQ(c.fwdPeakValue, 45.0f);
  EXPECT_EQ(c.fwdPeakHold, 2600);
  // The right meter's hold ran out after three cycles: one step down, then it stays.
  EXPECT_FLOAT_EQ(c.rightPeakValue, 9.0f);
  EXPECT_LE(c.rightPeakHold, 0);
  for (int i = 0; i < 80; i++) SupervisorTimers(w, 40);
  EXPECT_LE(c.fwdPeakHold, 0);
  float held = c.fwdPeakValue;
  SupervisorTimers(w, 40);
  EXPECT_FLOAT_EQ(c.fwdPeakValue, held);
  EXPECT_FLOAT_EQ(held, 50.0f - 37.0f);
}

TEST_F(Supervisor, TemperatureLogEveryFiveSecondsWhileItRuns) {
  AmpState& a = w->amp;
  a.enableLogTemp = 1;
  a.logTempRunning = 0;
  for (int i = 0; i < 200; i++) SupervisorTimers(w, 40);
  EXPECT_FALSE(root.exists("opt/set/LOGtemp.txt"));
  a.logTempRunning = 1;
  for (int i = 0; i < 124; i++) SupervisorTimers(w, 40);
  EXPECT_FALSE(root.exists("opt/set/LOGtemp.txt"));
  EXPECT_DOUBLE_EQ(a.logTempElapsed, 4960.0);
  SupervisorTimers(w, 40);
  EXPECT_EQ(root.lines("opt/set/LOGtemp.txt").size(), 2u);
  EXPECT_DOUBLE_EQ(a.logTempElapsed, 0.0);
  for (int i = 0; i < 250; i++) SupervisorTimers(w, 40);
  EXPECT_EQ(root.lines("opt/set/LOGtemp.txt").size(), 4u);
  // Logging switched off in the settings: nothing more.
  a.enableLogTemp = 0;
  for (int i = 0; i < 250; i++) SupervisorTimers(w, 40);
  EXPECT_EQ(root.lines("opt/set/LOGtemp.txt").size(), 4u);
}
