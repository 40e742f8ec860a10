// The console's second source of button events, through the panel's own
// timing rules, and its everyday controls with the panel's checks.
#include <gtest/gtest.h>

#include <vector>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "config/Banks.h"
#include "config/Setup.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "ui/ButtonTiming.h"
#include "ui/Keys.h"
#include "ui/Menus.h"
#include "ui/PanelControls.h"
#include "ui/Pages.h"
#include "ui/RemoteButtons.h"
#include "ui/Screen.h"

namespace {

std::vector<std::pair<int, int>>* g_keys = nullptr;
int recordKey(Works*, int button, int mask) {
  g_keys->push_back({button, mask});
  return 0;
}

constexpr uint32_t NONE_HELD = 0x3Fu << BUTTON_FIRST_PIN;

class RemotePresses : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    g_keys = &keys;
    TIME_LONG_PRESS = 0.5;
    startInitThread = 0;
    w->remote.clientAuthorized = 1;
  }
  // The front-panel thread's cycles, 2 ms apart, for seconds.
  void run(double seconds) {
    for (double end = now + seconds; now < end; now += 0.002)
      ButtonCycle(w, timing, MergeRemoteButtons(w, merge, NONE_HELD, now), now, recordKey);
  }
  std::vector<std::pair<int, int>> keys;
  ButtonTiming timing;
  RemoteButtonMerge merge;
  double now = 1.0;
};

TEST_F(RemotePresses, AClickIsAShortPressAndAHoldALongOne) {
  run(0.05);
  // Down and up at once: still held long enough for the debounce.
  RemoteButton(w, 5, true);
  RemoteButton(w, 5, false);
  run(0.2);
  EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{5, 0}}));
  keys.clear();
  RemoteButton(w, 1, true);
  run(0.7);
  EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{1, 1}})) << "the long press fires while held";
  RemoteButton(w, 1, false);
  run(0.1);
  EXPECT_EQ(keys.size(), 1u) << "no short press after a long one";
  EXPECT_EQ(w->ui.remoteDown.load(), 0u);
}

TEST_F(RemotePresses, RefusedWhileNoClientIsAuthorisedOrRemoteControlIsOff) {
  EXPECT_FALSE(RemoteButton(w, 7, true));
  EXPECT_FALSE(RemoteButton(w, 0, true));
  for (int variant = 0; variant < 2; variant++) {
    w->remote.clientAuthorized = variant == 0 ? 0 : 1;
    w->remote.remoteControlOn = variant == 0 ? 1 : 0;
    RemoteButton(w, 3, true);
    run(0.8);
    EXPECT_TRUE(keys.empty()) << variant;
    EXPECT_EQ(w->ui.remoteDown.load(), 0u) << variant;
  }
}

TEST_F(RemotePresses, AClientGoneWhileHoldingLetsTheButtonGo) {
  RemoteButton(w, 2, true);
  run(0.1);
  w->remote.clientAuthorized = 0;
  run(0.1);
  EXPECT_EQ(w->ui.remoteDown.load(), 0u);
  EXPECT_EQ(timing.accepted[1], 1) << "released";
}

class Controls : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    initSetup(w);
    InitMenuOrsa(w);
    InitTabAntenna(w, 0);
    w->config.bandCount = 11;
    w->ui.screenState = SCR_MENU;  // controls act whatever the screen
  }
  std::string control(int code) {
    EXPECT_TRUE(AskPanelControl(w, code));
    uint32_t before = w->ui.controlDone.load();
    ServePanelControl(w);
    EXPECT_EQ(w->ui.controlDone.load(), before + 1);
    EXPECT_EQ(w->ui.controlDoneCode.load(), code);
    char text[96];
    w->ui.controlResult.get(text, sizeof text);
    return text;
  }
  bool queued(int code) {
    for (int c : pending())
      if (c == code) return true;
    return false;
  }
};

TEST_F(Controls, OperateAndStandbyAreKeyTwosBypassWithItsChecks) {
  w->amp.ampBypass = 0;
  w->amp.attenuator = 2;
  EXPECT_EQ(control(CONTROL_STANDBY), "");
  EXPECT_TRUE(queued(LIN_AMP_BYPASS_ON));
  drain();
  w->amp.ampBypass = 1;
  EXPECT_EQ(control(CONTROL_OPERATE), "");
  EXPECT_TRUE(queued(LIN_AMP_BYPASS_OFF));
  EXPECT_EQ(w->amp.attenuator.load(), 2) << "the attenuator kept";
  drain();
  // Transmitting: neither way, as key 2 refuses.
  w->amp.statusFlags[1] = 0x01;
  w->alarms.startupMute = 0;
  EXPECT_EQ(control(CONTROL_OPERATE), "not while transmitting");
  EXPECT_EQ(ExistError(w, ERR_CMD_UNAVAILABLE), 1);
  w->amp.ampBypass = 0;
  EXPECT_EQ(control(CONTROL_STANDBY), "not while transmitting");
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(w->ui.screenState.load(), SCR_MENU) << "the screen is left alone";
}

TEST_F(Controls, AntennaTuneAbortAndResetGiveThePanelsMessages) {
  w->amp.antenna = 2;
  EXPECT_EQ(control(CONTROL_ANTENNA), "");
  EXPECT_EQ(w->amp.antenna.load(), 0);
  EXPECT_TRUE(queued(LIN_SELECT_ANTENNA));
  w->amp.statusFlags[1] = 0x04;  // busy
  EXPECT_EQ(control(CONTROL_ANTENNA), "Locked operation.");
  EXPECT_EQ(w->amp.antenna.load(), 0);
  w->amp.statusFlags[1] = 0;
  w->tuner.tunerBypass = 1;
  EXPECT_EQ(control(CONTROL_TUNE), "ByPass active.");
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_EQ(control(CONTROL_ABORT), "no tune runs");
  EXPECT_EQ(control(CONTROL_RESET), "no error to reset");
}

TEST_F(Controls, OneControlAtATimeAndNamesBothWays) {
  EXPECT_TRUE(AskPanelControl(w, CONTROL_ANTENNA));
  EXPECT_FALSE(AskPanelControl(w, CONTROL_TUNE)) << "the first still waits";
  ServePanelControl(w);
  EXPECT_TRUE(AskPanelControl(w, CONTROL_TUNE));
  for (int c = 1; c <= CONTROL_COUNT; c++) EXPECT_EQ(PanelControlCode(PanelControlName(c)), c);
  EXPECT_EQ(PanelControlCode("reboot"), 0);
}

}  // namespace
