// Key dispatch: what each screen's keys do to the state, the queue and
// the labels.
#include <gtest/gtest.h>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "config/Banks.h"
#include "config/Setup.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "tuner/TuneWord.h"
#include "ui/ButtonTiming.h"
#include "ui/Keys.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/PanelControls.h"
#include "ui/Pages.h"
#include "ui/Screen.h"

namespace {

// Every test here starts on the main screen with the settings, the menus and bank 0's band table
// set up. A test puts w into the state it needs, sends keys through press or hold, then checks
// three things: the fields of w, the command codes waiting in pending(), and the label texts.
// Nothing in the tests carries out the queued commands, so a test that needs their effect writes
// the field itself, and it calls drain() between phases so that old codes don't count.
class KeysTest : public StationTest {
 protected:
  // The base SetUp comes first, before anything touches w.
  void SetUp() override {
    StationTest::SetUp();
    initSetup(w);
    InitMenuOrsa(w);
    InitTabAntenna(w, 0);
    w->config.bandCount = 11;
    w->ui.screenState = SCR_MAIN;
  }
  // The third argument is a mask of held keys, so 0 means a short press. The result is 1 when the
  // key may go on repeating while it is held, and 0 otherwise.
  int press(int button) { return DecodeTasto(w, button, 0); }
  // A held key sets the bit of its number less one: key 3 passes 1 << 2, which is 4.
  int hold(int button) { return DecodeTasto(w, button, 1 << (button - 1)); }
  // Each key owns two consecutive label entries and keys count from 1, so key 3's first line is
  // entry 4 and key 2's second line is entry 3.
  std::string label(int screen, int button, int line) {
    return GetScreenLabels(screen).labels[(button - 1) * 2 + line];
  }
};

// Tried on two screens and with both kinds of key action, because a held step key on the manual
// screen would otherwise change the tune and queue a command.
TEST_F(KeysTest, NoKeyActsOnceThePowerOffSequenceRuns) {
  w->ui.shutdownState = 1;
  EXPECT_EQ(press(5), 0);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MAIN);
  w->ui.screenState = SCR_MANUAL;
  EXPECT_EQ(hold(3), 0);
  EXPECT_TRUE(pending().empty());
}

// On the menu screen key 4 moves to another page, so menuPage staying at 4 proves that the key was
// swallowed and not passed on after the wake-up.
TEST_F(KeysTest, AKeyDuringTheScreenSaverOnlyWakesTheScreen) {
  w->ui.screenState = SCR_MENU;
  w->ui.screenSaverOn = 1;
  w->ui.menuPage = 4;
  press(4);
  EXPECT_EQ(w->ui.screenSaverOn.load(), 0);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MAIN);
  EXPECT_EQ(w->ui.menuPage.load(), 4);
}

// With maxBank 3 the banks are 0 to 2, so four presses from 0 give 1, 2, 0, 1. The reset target
// has one value more, maxBank itself, which stands for ALL: from 0 it goes 1, 2, 3 (shown as ALL)
// and back to 0.
TEST_F(KeysTest, BankKeyAndResetTargetCycleOverMaxBank) {
  w->config.maxBank = 3;
  std::vector<int> banks;
  for (int i = 0; i < 4; i++) {
    press(1);
    banks.push_back(w->config.numBanco.load());
  }
  EXPECT_EQ(banks, (std::vector<int>{1, 2, 0, 1}));
  w->ui.screenState = SCR_RESET_BANK;
  w->ui.resetTarget = 0;
  std::vector<std::string> labels;
  for (int i = 0; i < 4; i++) {
    press(2);
    // The label text is built from resetTarget by this call, so it has to follow each press before
    // the label is read.
    LblRESET(w);
    labels.push_back(label(SCR_RESET_BANK, 2, 1));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"    1", "    2", "  ALL", "    0"}));
}

// The antenna is stored from 0 and shown from 1. Draining after each press proves that every step
// queues exactly one command, also the one that wraps from 2 to 0.
TEST_F(KeysTest, TheAntennaKeyStepsRoundTheThreeAntennas) {
  w->amp.antenna = 0;
  std::vector<int> shown;
  for (int i = 0; i < 4; i++) {
    press(3);
    shown.push_back(w->amp.antenna.load() + 1);
    EXPECT_EQ(pending(), (std::vector<int>{LIN_SELECT_ANTENNA})) << "press " << i;
    drain();
  }
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 1, 2})) << "three steps on to one";
}

TEST_F(KeysTest, TheBankKeyIsLockedWhileTheAmplifierIsBusy) {
  // Bit 0x04 of statusFlags[1] marks the amplifier as busy. The key must leave the bank alone and
  // tell the operator why.
  w->amp.statusFlags[1] = 0x04;
  press(1);
  EXPECT_EQ(w->config.numBanco.load(), 0);
  EXPECT_EQ(w->ui.operatorMsgFlags.load() & MSG_LOCKED, MSG_LOCKED);
}

// In receive the step after attenuator 3 is stand-by. With the transmit bit 0x01 set, the key
// wraps from 3 straight to 0 instead, so five presses give 1, 2, 3, 0, 1 and no bypass command is
// queued.
TEST_F(KeysTest, WhileTransmittingTheAttenuatorNeverReachesStandBy) {
  w->amp.ampBypass = 0;
  w->amp.attenuator = 0;
  w->amp.statusFlags[1] = 0x01;
  std::vector<int> steps;
  for (int i = 0; i < 5; i++) {
    press(2);
    steps.push_back(w->amp.attenuator.load());
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 0, 1}));
  for (int code : pending()) EXPECT_NE(code, LIN_AMP_BYPASS_ON);
  drain();
  // Already in stand-by while transmitting, the key is refused. The first refusal records no error
  // because startupMute still holds alarms back; once that is cleared, the same press records one.
  // Neither press queues a command.
  w->amp.ampBypass = 1;
  press(2);
  EXPECT_EQ(ExistError(w, ERR_CMD_UNAVAILABLE), 0) << "muted at start-up";
  w->alarms.startupMute = 0;
  press(2);
  EXPECT_EQ(ExistError(w, ERR_CMD_UNAVAILABLE), 1);
  EXPECT_TRUE(pending().empty());
}

TEST_F(KeysTest, InReceiveTheAttenuatorStepsIntoStandByAndOut) {
  w->amp.ampBypass = 0;
  w->amp.attenuator = 3;
  press(2);
  EXPECT_EQ(pending(), (std::vector<int>{LIN_AMP_BYPASS_ON}));
  drain();
  // The key only queued the bypass, so the test sets the flag as if the amplifier had obeyed.
  w->amp.ampBypass = 1;
  press(2);
  EXPECT_EQ(w->amp.attenuator.load(), 0);
  // The order matters: the attenuator is set to 0 before the bypass is lifted, so the amplifier
  // doesn't come back in with the old step.
  EXPECT_EQ(pending(), (std::vector<int>{LIN_SET_ATTENUATOR, LIN_AMP_BYPASS_OFF}));
}

// One press per page must lead back to the start, whichever way the keys go. From page 0, one step
// back lands on PAGE_TUNE_SEARCH, the far end of the browsing order. ENTER leaves the password
// page closed but opens the long-press page, where a second ENTER returns to the menu.
TEST_F(KeysTest, BrowsingEveryPageComesBackAndEnterSkipsTheLockedPage) {
  w->ui.screenState = SCR_MENU;
  for (int i = 0; i < MENU_PAGES_MAX; i++) press(4);
  EXPECT_EQ(w->ui.menuPage.load(), 0);
  press(3);
  EXPECT_EQ(w->ui.menuPage.load(), PAGE_TUNE_SEARCH);
  for (int i = 0; i < MENU_PAGES_MAX; i++) press(3);
  EXPECT_EQ(w->ui.menuPage.load(), PAGE_TUNE_SEARCH);
  w->ui.menuPage = PAGE_PASSWORD;
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MENU);
  w->ui.menuPage = PAGE_LONG_PRESS;
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_EDIT);
  EXPECT_EQ(press(5), 0);
  EXPECT_EQ(hold(5), 0) << "a page that does not repeat";
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MENU);
}

// Key 1 leaves the tune screen, but only when tuneState is 0. Leaving during a tune would take the
// operator away from the screen that shows it.
TEST_F(KeysTest, TheTuneScreenStaysWhileATuneRuns) {
  w->ui.screenState = SCR_TUNE;
  w->tuner.tuneState = 1;
  press(1);
  EXPECT_EQ(w->ui.screenState.load(), SCR_TUNE);
  w->tuner.tuneState = 0;
  press(1);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MAIN);
}

TEST_F(KeysTest, ManualNeedsTwoPressesAfterComingBack) {
  w->tuner.autoTuneMode = 1;
  w->ui.screenState = SCR_TUNE;
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MANUAL);
  EXPECT_EQ(pending(), (std::vector<int>{LIN_READ_TUNE}));
  // The screen is put back by hand. The first visit went through on one press; from now on the
  // first press is only taken in and the second one opens the manual screen.
  w->ui.screenState = SCR_TUNE;
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_TUNE);
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MANUAL);
  // With automatic tuning off, the key is refused with a message, however often it was pressed
  // before.
  w->tuner.autoTuneMode = 0;
  w->ui.screenState = SCR_TUNE;
  press(6);
  EXPECT_EQ(w->ui.operatorMsgFlags.load() & MSG_TUNE_DISABLED, MSG_TUNE_DISABLED);
}

// Going from 1 to 0 changes L and queues one command. The held key at 0 still returns 1, so
// repeating goes on, but it changes and queues nothing. That is why two key actions leave a single
// LIN_SET_TUNE.
TEST_F(KeysTest, ManualStepsStopAtTheEndsAndRepeatOnlyWhenHeld) {
  w->ui.screenState = SCR_MANUAL;
  SetMode(w, 1);
  w->tuner.tuneL = 1;
  SetI(w, 1);
  EXPECT_EQ(press(2), 0);
  EXPECT_EQ(w->tuner.tuneL.load(), 0);
  EXPECT_EQ(hold(2), 1);
  EXPECT_EQ(w->tuner.tuneL.load(), 0);
  EXPECT_EQ(pending(), (std::vector<int>{LIN_SET_TUNE})) << "nothing sent below 0";
  drain();
  // The same at the upper end: 510 steps to 511, the second step is absorbed, and one command is
  // queued. The tune word must carry the new C as well, since it is decoded separately from tuneC.
  w->tuner.tuneC = 510;
  EXPECT_EQ(hold(5), 1);
  EXPECT_EQ(hold(5), 1);
  EXPECT_EQ(w->tuner.tuneC.load(), 511);
  EXPECT_EQ(DecodeCapacitaFromTuneval(w->tuner.tuneWord.load()), 511);
  EXPECT_EQ(pending(), (std::vector<int>{LIN_SET_TUNE}));
  drain();
  // The mode goes round 1 (CL), 2 (LC), 3 (bypass) and back to 1, and each step queues its own
  // command because each one really changes the tune.
  hold(1);
  EXPECT_EQ(DecodeModoFromTuneval(w->tuner.tuneWord.load()), 2) << "CL -> LC";
  hold(1);
  hold(1);
  EXPECT_EQ(DecodeModoFromTuneval(w->tuner.tuneWord.load()), 1) << "bypass -> CL";
  EXPECT_EQ(pending(), (std::vector<int>{LIN_SET_TUNE, LIN_SET_TUNE, LIN_SET_TUNE}));
}

TEST_F(KeysTest, SavingABypassTuneIsRefusedAndReturnsToTheTuneScreen) {
  w->ui.screenState = SCR_SAVE_TUNE;
  w->tuner.tuneWord = TUNE_WORD_BYPASS;
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_TUNE);
  EXPECT_EQ(w->ui.operatorMsgFlags.load() & MSG_BYPASS_NOT_SAVED, MSG_BYPASS_NOT_SAVED);
  // Bank 0's files carry no _b suffix, so this is the name a save on antenna 1 would have used.
  EXPECT_FALSE(root.exists("opt/set/atu_ant1.txt"));
}

// With bank 2 in force, holding key 1 opens the table, key 4 moves to row 1 and ENTER opens that
// row for editing. The first edit is saved to bank 2's own file; the second is dropped by the back
// key.
TEST_F(KeysTest, MemoryTableEditSavesTheBankFileAndBackDiscards) {
  w->config.numBanco = 2;
  w->ui.screenState = SCR_MAIN;
  hold(1);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MEM_TABLE);
  EXPECT_EQ(w->ui.screenMode.load() & MODE_MEM_TABLE, MODE_MEM_TABLE);
  press(4);
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MEM_EDIT);
  press(3);
  press(3);  // column 2: amplifier enable
  // The value is read before the edit so that the test doesn't depend on the default table.
  int before = GetBandTable(w).rows[1].operate;
  press(5);
  press(6);
  std::string file = root.read("opt/set/antenna_b2.txt");
  EXPECT_FALSE(file.empty());
  EXPECT_NE(GetBandTable(w).rows[1].operate, before);
  // The cell is a toggle, so this unsaved press puts it back to the value in before. If the back
  // key kept it, the comparison below would find them equal.
  press(5);  // an edit not saved
  press(1);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MEM_TABLE);
  // A column of -1 means that no cell is being edited.
  EXPECT_EQ(w->ui.tableCol.load(), -1);
  EXPECT_NE(GetBandTable(w).rows[1].operate, before) << "back to the saved table";
  press(1);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MAIN);
  EXPECT_EQ(w->ui.screenMode.load(), 0);
}

// Bank 0 has plain file names and the others add _b and their number. With maxBank 3 the banks in
// use are 0, 1 and 2, so the files of banks 3 and 12 must survive. The factory default, by
// contrast, deletes those of every bank.
TEST_F(KeysTest, ResetAllDeletesTheBanksInUseOnly) {
  w->config.maxBank = 3;
  for (const char* f : {"opt/set/antenna.txt", "opt/set/atu_ant1_b1.txt", "opt/set/antenna_b2.txt",
                        "opt/set/antenna_b3.txt", "opt/set/atu_ant2_b12.txt"})
    root.write(f, "x\n");
  w->ui.screenState = SCR_RESET_BANK;
  // A target equal to maxBank means ALL, one past the last bank.
  w->ui.resetTarget = 3;
  press(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_MEM_TABLE);
  EXPECT_FALSE(root.exists("opt/set/antenna.txt"));
  EXPECT_FALSE(root.exists("opt/set/atu_ant1_b1.txt"));
  EXPECT_FALSE(root.exists("opt/set/antenna_b2.txt"));
  EXPECT_TRUE(root.exists("opt/set/antenna_b3.txt"));
  EXPECT_TRUE(root.exists("opt/set/atu_ant2_b12.txt"));
  // -1 is no row of the table, so the row in force from the deleted table is forgotten.
  EXPECT_EQ(w->core.bandRow.load(), -1);
}

TEST_F(KeysTest, StatusPageOpensWithItsOverlayAndDebugLabels) {
  // The two labels checked below are the ones shown with debugging on, so the flag must be set
  // before the page opens.
  w->ui.enableDebug = 1;
  hold(6);
  EXPECT_EQ(w->ui.screenState.load(), SCR_STATUS);
  EXPECT_EQ(w->ui.screenMode.load(), MODE_STATUS);
  EXPECT_EQ(label(SCR_STATUS, 3, 0), "SET stBy");
  EXPECT_EQ(label(SCR_STATUS, 5, 0), "SET 0att");
  // Holding key 1 on this page begins the power-off, after which no key acts any more.
  hold(1);
  EXPECT_EQ(w->ui.shutdownState.load(), 1);
}

// The console's everyday controls: the panel's keys with their checks.
class Controls : public KeysTest {
 protected:
  void SetUp() override {
    KeysTest::SetUp();
    w->ui.screenState = SCR_MENU;  // controls act whatever the screen
  }
  // Runs one control the whole way: the request is placed, ServePanelControl carries it out, and
  // the done counter must rise by exactly one with the matching code. The result is the refusal
  // text, or an empty string when the control was accepted.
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
  // Looks for the code anywhere in the queue, so a test doesn't depend on what else a control
  // queues beside it.
  bool queued(int code) {
    for (int c : pending())
      if (c == code) return true;
    return false;
  }
};

// Unlike key 2, STANDBY goes straight to bypass from any attenuator step, here 2, and OPERATE
// comes back with that step kept, where the key would set it to 0.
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
  // The mute must be off, or the refusal would leave no error to check.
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
  // The busy bit has to go first, or the tune would be refused as locked and the bypass check
  // would never be reached.
  w->amp.statusFlags[1] = 0;
  w->tuner.tunerBypass = 1;
  EXPECT_EQ(control(CONTROL_TUNE), "ByPass active.");
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_EQ(control(CONTROL_ABORT), "no tune runs");
  EXPECT_EQ(control(CONTROL_RESET), "no error to reset");
}

// There is room for one waiting request: a second one is turned down, not queued, until the first
// has been served. Codes run from 1 to CONTROL_COUNT, and 0 is the answer for an unknown name.
TEST_F(Controls, OneControlAtATimeAndNamesBothWays) {
  EXPECT_TRUE(AskPanelControl(w, CONTROL_ANTENNA));
  EXPECT_FALSE(AskPanelControl(w, CONTROL_TUNE)) << "the first still waits";
  ServePanelControl(w);
  EXPECT_TRUE(AskPanelControl(w, CONTROL_TUNE));
  for (int c = 1; c <= CONTROL_COUNT; c++) EXPECT_EQ(PanelControlCode(PanelControlName(c)), c);
  EXPECT_EQ(PanelControlCode("reboot"), 0);
}

}  // namespace

// Holding a step key through the real button timing: "Entering second
// function..." shows while the key is held and goes when it is released,
// on the manual-tune screen as on the edit screen.
TEST_F(KeysTest, TheSecondFunctionMessageGoesWhenAHeldStepKeyIsReleased) {
  struct {
    const char* name;
    int screen;
    int button;
  } cases[] = {{"edit screen, value up", SCR_EDIT, 5}, {"manual tune, up L", SCR_MANUAL, 3},
               {"manual tune, down C", SCR_MANUAL, 4}};
  // Half a second counts as a long press. The key is held below for 750 cycles of 2 ms, or 1.5 s,
  // which leaves about a second for repeats.
  TIME_LONG_PRESS = 0.5;
  startInitThread = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    w->ui.screenState = k.screen;
    w->ui.menuPage = PAGE_TARGET_SWR;
    w->tuner.tuneL = 100;
    w->tuner.tuneC = 100;
    // A fresh timing state and a clock from 0 for each case, so no hold carries over into the next
    // one.
    ButtonTiming t;
    double now = 0;
    auto cycles = [&](uint32_t held, double seconds) {
      // The inputs are active low: a held key reads 0 and a free one reads 1. Key 3 gives the mask
      // 0x04 and so the levels 0x3B, shifted to the first button pin.
      uint32_t levels = (0x3Fu & ~held) << BUTTON_FIRST_PIN;
      // The small margin keeps rounding in the summed 2 ms steps from adding a cycle: 0.1 s is
      // meant to be 50 cycles.
      for (double end = now + seconds; now < end - 1e-9; now += 0.002)
        ButtonCycle(w, t, levels, now, [](Works* x, int b, int m) { return DecodeTasto(x, b, m); });
    };
    cycles(0, 0.1);
    bool shown = false;
    // One cycle at a time, so the flag is looked at after each of them and not just at the end of
    // the hold.
    for (int i = 0; i < 750; i++) {
      cycles(1u << (k.button - 1), 0.002);
      shown = shown || (w->ui.operatorMsgFlags.load() & MSG_SECOND_FUNCTION) != 0;
    }
    EXPECT_TRUE(shown);
    cycles(0, 0.2);
    EXPECT_EQ(w->ui.operatorMsgFlags.load() & MSG_SECOND_FUNCTION, 0u);
    EXPECT_EQ(OperatorMessage(w), nullptr);
    // The hold stepped on, more than once.
    if (k.button == 3) {
      // From 100, a single step would give 101, so more than that proves the key repeated. The
      // same holds downwards for C below 99.
      EXPECT_GT(w->tuner.tuneL.load(), 101);
    }
    if (k.button == 4) {
      EXPECT_LT(w->tuner.tuneC.load(), 99);
    }
  }
}
