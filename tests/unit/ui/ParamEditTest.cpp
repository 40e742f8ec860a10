// The edit rules of the parameter pages as tables: the value text after
// each key, what ENTER saves, the octet and band-table cell editors, and
// the factory default.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <vector>

#include "StationTest.h"
#include "config/Banks.h"
#include "config/Setup.h"
#include "state/Globals.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/ParamEdit.h"

namespace {

// Tests the edit rules below the level of the keys: a test chooses a page in menuPage, calls
// ModifyParameter with a direction, and compares the text that the page then shows, or the files
// after ENTER. The direction keys change only the values in memory, and ENTER is what writes them
// or carries out an action. Because of this the tables can run many edits in a row without any
// file appearing.
class ParamEditTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    initSetup(w);
    InitMenuOrsa(w);
    w->ui.screenState = 2;
  }
  // Returns the text the page would draw, so a check covers both the stored value and its
  // formatting.
  std::string value(int page) {
    char text[128];
    LoadParameterMenu(w, text, sizeof text, page);
    return text;
  }
};

// One key and the text the page must show after it.
struct Step {
  int direction;
  const char* shown;
};

// The start function sets the one value that the case is about. The steps then follow each other
// without a reset, so each starts from the result of the one before.
struct EditCase {
  const char* name;
  int page;
  std::function<void(Works*)> start;
  std::vector<Step> steps;
};

TEST_F(ParamEditTest, EveryKeyLeavesTheValueThePageShows) {
  const int D = EDIT_DOWN, U = EDIT_UP, L = EDIT_LEFT, R = EDIT_RIGHT;
  // Most cases begin at or next to a limit, since the keys differ there: some values stop, some
  // wrap and some jump. The target SWR goes from 0 straight to 1.00 and then by 0.01, and down
  // from 1.00 straight to 0.00. Left and right do nothing on some pages, while on the tune search
  // left steps forward, from Wide to Model.
  const EditCase cases[] = {
      {"banks stop at 2", PAGE_MAX_BANKS, [](Works* x) { x->config.maxBank = 3; }, {{D, "2"}, {D, "2"}}},
      {"banks stop at 20", PAGE_MAX_BANKS, [](Works* x) { x->config.maxBank = 19; }, {{U, "20"}, {U, "20"}}},
      {"long press stops at 0.3", PAGE_LONG_PRESS, [](Works*) { TIME_LONG_PRESS = 0.5; },
       {{D, "0.4sec"}, {D, "0.3sec"}, {D, "0.3sec"}}},
      {"long press stops at 5.0", PAGE_LONG_PRESS, [](Works*) { TIME_LONG_PRESS = 4.9; }, {{U, "5.0sec"}, {U, "5.0sec"}}},
      {"screensaver wraps", PAGE_SCREENSAVER, [](Works* x) { x->ui.saveScreenIdx = 5; },
       {{U, "5min"}, {D, "1min"}, {D, "60min"}, {L, "60min"}, {R, "60min"}}},
      {"swr jumps between 0 and 1", PAGE_TARGET_SWR, [](Works* x) { x->tuner.swrEscAutoTune = 0; },
       {{U, "1.00"}, {U, "1.01"}, {D, "1.00"}, {D, "0.00"}, {D, "0.00"}}},
      {"swr never above 10", PAGE_TARGET_SWR, [](Works* x) { x->tuner.swrEscAutoTune = 9.99f; },
       {{U, "10.00"}, {U, "10.00"}, {L, "10.00"}}},
      {"timeout + is shorter", PAGE_TUNE_TIMEOUT, [](Works* x) { x->tuner.autoTuneMaxCicli = 4; },
       {{U, "10sec"}, {U, "15sec"}, {D, "10sec"}, {L, "10sec"}}},
      {"timeout stops at 25", PAGE_TUNE_TIMEOUT, [](Works* x) { x->tuner.autoTuneMaxCicli = 0; }, {{U, "25sec"}}},
      {"point div up", PAGE_POINT_DIV, [](Works* x) { x->display.pointDivPlot = 1; },
       {{U, "2"}, {U, "5"}, {U, "10"}, {U, "20"}, {U, "20"}}},
      {"point div down", PAGE_POINT_DIV, [](Works* x) { x->display.pointDivPlot = 20; },
       {{D, "10"}, {D, "5"}, {D, "2"}, {D, "1"}, {D, "1"}}},
      {"ref level limits", PAGE_REF_LEV, [](Works* x) { x->display.refLevelPlot = -290; },
       {{D, "-300dBm"}, {D, "-300dBm"}}},
      {"ref level upper", PAGE_REF_LEV, [](Works* x) { x->display.refLevelPlot = 90; }, {{U, "100dBm"}, {U, "100dBm"}}},
      {"ref pos", PAGE_REF_POS, [](Works* x) { x->display.refPosPlot = 9; }, {{U, "10"}, {U, "10"}}},
      {"offset", PAGE_OFFSET, [](Works* x) { x->display.offsetPlot = 199.9; }, {{U, "200.00dBm"}, {U, "200.00dBm"}}},
      {"fan mode never DIG", PAGE_FAN_MODE, [](Works* x) { x->amp.FANmode = 0; },
       {{U, "SSB"}, {U, "Hi Perf"}, {D, "SSB"}}},
      {"period stops at 10", PAGE_FREQ_PERIOD, [](Works* x) { x->amp.freqPeriodTime = 20; },
       {{D, "10ms"}, {D, "10ms"}, {U, "20ms"}}},
      {"force attenuator wraps", PAGE_FORCE_ATT, [](Works* x) { x->amp.attenuatorTune = 3; }, {{U, "0dB"}, {D, "2dB"}}},
      {"atu installed toggles", PAGE_ATU_INSTALLED, [](Works* x) { x->tuner.tuneEnabled = 0; },
       {{U, "No"}, {D, "Yes"}}},
      {"view on tx", PAGE_VIEW_TX, [](Works* x) { x->core.viewTX = 0; }, {{D, "Off"}, {U, "View 1"}}},
      {"peak time", PAGE_PEAK_TIME, [](Works*) { TimerPeakSec = 0; }, {{D, "0ms"}, {U, "10ms"}}},
      {"alarm clamped", PAGE_P1_ALARM, [](Works* x) { x->amp.maxTemperature = 75.0f; }, {{U, "75.00\u00b0C"}}},
      {"tune search cycles", PAGE_TUNE_SEARCH, [](Works* x) { x->tuner.tuneProcedure = 0; },
       {{U, "Wide"}, {U, "Model"}, {U, "Complete"}, {D, "Model"}, {D, "Wide"}, {L, "Model"}}},
      {"enable tune", PAGE_ENABLE_TUNE, [](Works* x) { x->tuner.autoTuneMode = 1; }, {{U, "OFF"}, {L, "ON"}}},
  };
  for (const EditCase& c : cases) {
    // Some cases set a global instead of a field of w, such as TIME_LONG_PRESS, which lasts beyond
    // the test. Each case therefore sets its own starting value and relies on no earlier one.
    c.start(w);
    w->ui.menuPage = c.page;
    for (size_t i = 0; i < c.steps.size(); i++) {
      ModifyParameter(w, c.steps[i].direction);
      EXPECT_EQ(value(c.page), c.steps[i].shown) << c.name << ", key " << i;
    }
  }
}

TEST_F(ParamEditTest, OnlyTheStepPagesRepeat) {
  // On these pages a value has many small steps, so holding the key must run through them. Pages
  // with a few choices would race past the wanted one.
  const int repeating[] = {PAGE_PEAK_TIME, PAGE_TARGET_SWR, PAGE_REF_LEV, PAGE_POINT_DIV, PAGE_OFFSET,  PAGE_IP,
                           PAGE_SUBNET,    PAGE_GATEWAY,    PAGE_DNS,     PAGE_P1_ALARM,  PAGE_P2_ALARM, PAGE_FREQ_PERIOD};
  for (int page = 0; page < MENU_PAGES_MAX; page++) {
    if (page >= PAGE_FACTORY) continue;  // actions, looked at elsewhere
    bool expected = std::find(std::begin(repeating), std::end(repeating), page) != std::end(repeating);
    w->ui.menuPage = page;
    // A result of 1 tells the caller that the key may repeat while held; 0 asks for a new press.
    EXPECT_EQ(ModifyParameter(w, EDIT_UP), expected ? 1 : 0) << "page " << page;
  }
}

// Three pages are edited and ENTER is pressed once, on the last, yet all three values must be in
// the file: ENTER writes the whole setup and not just its own page. The file holds whole numbers,
// so 0.6 s is stored as 6 tenths and an SWR of 1.00 as 100 hundredths.
TEST_F(ParamEditTest, EnterSavesTheEditedSettings) {
  w->ui.menuPage = PAGE_MAX_BANKS;
  ModifyParameter(w, EDIT_UP);
  w->ui.menuPage = PAGE_LONG_PRESS;
  TIME_LONG_PRESS = 0.5;
  ModifyParameter(w, EDIT_UP);
  w->ui.menuPage = PAGE_TARGET_SWR;
  w->tuner.swrEscAutoTune = 0;
  ModifyParameter(w, EDIT_UP);
  EXPECT_FALSE(root.exists("opt/set/setup.txt")) << "edit keys only change memory";
  ModifyParameter(w, EDIT_ENTER);
  std::string setup = root.read("opt/set/setup.txt");
  for (const char* line : {"MAXbank: 4\n", "BTN_longpress_Time: 6\n", "SWRescAutoTune: 100\n"})
    EXPECT_NE(setup.find(line), std::string::npos) << line << setup;
  // The settings are mounted for writing only during the save and must be read-only again
  // afterwards.
  EXPECT_EQ(root.configMountState(), "ro");
}

// ModifyIP works on the octets it is given and needs no station. Up and down change the octet
// under the cursor and wrap at the ends, 255 to 0 and 0 to 255. Left and right move the cursor
// round the four places and leave the value alone. ENTER and an unknown direction such as 7 change
// neither.
TEST(ModifyIP, OctetsAndCursorWrap) {
  struct Case {
    int direction, cursor;
    uint8_t before;
    int newCursor;
    uint8_t after;
  } cases[] = {
      {EDIT_UP, 2, 255, 2, 0}, {EDIT_DOWN, 2, 0, 2, 255}, {EDIT_UP, 0, 7, 0, 8},        {EDIT_RIGHT, 3, 9, 0, 9},
      {EDIT_LEFT, 0, 9, 3, 9}, {EDIT_RIGHT, 1, 9, 2, 9},  {EDIT_ENTER, 1, 9, 1, 9}, {7, 1, 9, 1, 9},
  };
  for (const Case& c : cases) {
    uint8_t octets[4] = {c.before, c.before, c.before, c.before};
    EXPECT_EQ(ModifyIP(c.direction, c.cursor, octets), c.newCursor) << c.direction;
    EXPECT_EQ(octets[c.cursor], c.after) << c.direction;
  }
}

TEST_F(ParamEditTest, BandTableCellsFollowTheirRules) {
  InitTabAntenna(w, 0);
  // This is a copy, so the changes below take effect only once PutBandTable hands it back.
  BandTableCopy t = GetBandTable(w);
  BandRow& r = t.rows[2];
  // Less than one step below the limit, so a plain addition would go past 5.0 and the clamp is
  // really tested.
  r.drive = 4.95f;
  r.attenuator = 0;
  r.operate = 1;
  r.antenna = 3;
  r.atuBypass = 0;
  PutBandTable(w, t);
  w->ui.tableRow = 2;
  struct Case {
    // In down, 0 is the plus key and 1 the minus key. The rows build on each other: the antenna
    // goes from 3 to 1 with plus, then back to 3 with minus. In this table antennas count from 1.
    int column, down;
    std::function<bool(const BandRow&)> check;
    const char* what;
  } cases[] = {
      {0, 0, [](const BandRow& x) { return x.drive == 5.0f; }, "drive clamps at 5.0"},
      {0, 0, [](const BandRow& x) { return x.drive == 5.0f; }, "and stays"},
      {1, 1, [](const BandRow& x) { return x.attenuator == 0; }, "- on attenuator 0 stays 0"},
      {1, 0, [](const BandRow& x) { return x.attenuator == 1; }, "+ steps"},
      {2, 0, [](const BandRow& x) { return x.operate == 0; }, "operate toggles"},
      {3, 0, [](const BandRow& x) { return x.antenna == 1; }, "+ on antenna 3 gives 1"},
      {3, 1, [](const BandRow& x) { return x.antenna == 3; }, "- on antenna 1 gives 3"},
      {4, 1, [](const BandRow& x) { return x.atuBypass == 1; }, "atu toggles"},
  };
  for (const Case& c : cases) {
    w->ui.tableCol = c.column;
    ModifytabAntenna(w, c.down);
    EXPECT_TRUE(c.check(GetBandTable(w).rows[2])) << c.what;
  }
  // The copy t was taken before the edits, so it still holds the old value of the neighbouring
  // row.
  EXPECT_EQ(GetBandTable(w).rows[1].drive, t.rows[1].drive) << "other rows untouched";
}

// Only 7 banks are in use, yet the files of banks 12 and 19 must go as well: the factory default
// doesn't stop at maxBank as the reset of all banks does. The filter file lies in the same
// directory and has to stay.
TEST_F(ParamEditTest, FactoryDefaultDeletesEveryBankAndGivesANewPassword) {
  const char* files[] = {"opt/set/antenna.txt", "opt/set/atu_ant1.txt", "opt/set/atu_ant3_b7.txt",
                         "opt/set/antenna_b19.txt", "opt/set/atu_ant2_b12.txt"};
  for (const char* f : files) root.write(f, "x\n");
  root.write("opt/set/filter.txt", "1800000\t\t2000000\t\t1 \n");
  w->remote.passphrase.set("Aold000");
  w->config.maxBank = 7;
  // The page asks for a choice first, and 1 is the one that lets ENTER go ahead.
  w->ui.factoryChoice = 1;
  w->ui.menuPage = PAGE_FACTORY;
  ModifyParameter(w, EDIT_ENTER);
  for (const char* f : files) EXPECT_FALSE(root.exists(f)) << f;
  EXPECT_TRUE(root.exists("opt/set/filter.txt")) << "not a bank file";
  std::string pass = w->remote.passphrase.str();
  // The new password is an A followed by six letters or digits, seven characters in all.
  EXPECT_TRUE(std::regex_match(pass, std::regex("A[A-Za-z0-9]{6}"))) << pass;
  EXPECT_NE(pass, "Aold000");
  EXPECT_EQ(value(PAGE_PASSWORD), pass);
  std::string setup = root.read("opt/set/setup.txt");
  EXPECT_NE(setup.find("Passphrase: " + pass + "\n"), std::string::npos);
  EXPECT_NE(setup.find("MAXbank: 3\n"), std::string::npos);
  // Back at 0, so another ENTER doesn't repeat the deletion without a new choice.
  EXPECT_EQ(w->ui.factoryChoice.load(), 0);
  EXPECT_EQ(w->ui.tinyCmd.load(), 0xB0) << "the Tiny's first command again";
  // The password belongs in the setup file and on its page, and must not turn up in either log.
  EXPECT_EQ(err().find(pass), std::string::npos);
  EXPECT_EQ(sys().find(pass), std::string::npos);
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(ParamEditTest, TurnOffHardwareWritesThePowerOffStraightIntoTheLink) {
  // A marker value: as long as it is still there, no command has been written.
  w->ui.tinyCmd = 0xFF;
  w->ui.menuPage = PAGE_TURN_OFF;
  ModifyParameter(w, EDIT_ENTER);
  EXPECT_EQ(w->ui.tinyCmd.load(), 0xFF) << "OFF does nothing";
  ModifyParameter(w, EDIT_UP);
  EXPECT_EQ(value(PAGE_TURN_OFF), "ON");
  ModifyParameter(w, EDIT_ENTER);
  EXPECT_EQ(w->ui.tinyCmd.load(), 0x85);
}

// ENTER is pressed twice on the same page with the same sysFlags, and only the transmit bit
// changes in between. The first must be refused with the locked message and queue nothing; the
// second queues the update command.
TEST_F(ParamEditTest, UpdatesAreRefusedWhileTheAmplifierTransmits) {
  w->sys.sysFlags = 0x01;
  w->amp.statusFlags[1] = 0x01;
  w->ui.menuPage = PAGE_FW_UPDATE;
  ModifyParameter(w, EDIT_ENTER);
  EXPECT_EQ(w->ui.operatorMsgFlags.load() & MSG_LOCKED, MSG_LOCKED);
  EXPECT_TRUE(pending().empty());
  w->amp.statusFlags[1] = 0;
  ModifyParameter(w, EDIT_ENTER);
  EXPECT_EQ(pending(), (std::vector<int>{30}));
}

}  // namespace

// The search's choice has a file of its own: setup.txt keeps its lines.
TEST_F(ParamEditTest, EnterSavesTheTuneSearchInItsOwnFile) {
  // From search 0, one step up gives Wide, which the file stores in lower case as a word and not
  // as a number. ENTER on this page must not create setup.txt, unlike ENTER on the pages whose
  // values are kept there.
  w->ui.menuPage = PAGE_TUNE_SEARCH;
  w->tuner.tuneProcedure = 0;
  ModifyParameter(w, EDIT_UP);
  EXPECT_FALSE(root.exists("opt/set/tune_search.txt")) << "edit keys only change memory";
  ModifyParameter(w, EDIT_ENTER);
  EXPECT_EQ(root.read("opt/set/tune_search.txt"), "wide\n");
  EXPECT_FALSE(root.exists("opt/set/setup.txt"));
  EXPECT_EQ(root.configMountState(), "ro");
}
