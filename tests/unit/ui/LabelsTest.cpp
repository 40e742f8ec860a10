// The label routines and the menu tables.
#include <gtest/gtest.h>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "amp/AttenuatorLabel.h"
#include "config/Setup.h"
#include "tuner/TuneWord.h"
#include "ui/LabelTable.h"
#include "ui/Menus.h"
#include "ui/Pages.h"
#include "ui/Screen.h"

namespace {

// Checks the key texts, the menu pages and the error table by writing state into w, calling one
// routine and reading the result. SetUp runs the base class first, because initSetup and
// InitMenuOrsa work on w. The label routines write into tables that outlive the call, so a text
// stays until a later call replaces it, and several tests rely on that to show that nothing was
// written.
class LabelsTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    initSetup(w);
    InitMenuOrsa(w);
  }
  std::string label(int screen, int button, int line) {
    return GetScreenLabels(screen).labels[(button - 1) * 2 + line];
  }
};

TEST_F(LabelsTest, TheTablesHoldTheirScreensAndPages) {
  EXPECT_EQ(label(SCR_MAIN, 1, 1), "BANK 0");
  EXPECT_EQ(label(SCR_MAIN, 6, 0), "   VIEW ");
  EXPECT_EQ(GetScreenLabels(SCR_MAIN).longPressMarks, 0x21);
  EXPECT_EQ(GetScreenLabels(SCR_MANUAL).longPressMarks, 0x01);
  EXPECT_EQ(label(SCR_FILTER_CONFIRM, 6, 0), "  YES");
  EXPECT_EQ(w->ui.menuPageCount.load(), 34);
  EXPECT_EQ(menuPar[32].number, 94);
  EXPECT_STREQ(menuPar[32].items[0].label, "Turn Off Hardware");
  // The search the TUNE key runs, after the rest.
  EXPECT_EQ(menuPar[PAGE_TUNE_SEARCH].number, 25);
  EXPECT_STREQ(menuPar[PAGE_TUNE_SEARCH].title, "TUNE");
  EXPECT_STREQ(menuPar[PAGE_TUNE_SEARCH].items[0].label, "Tune Search");
  for (int p = 0; p < 34; p++) EXPECT_EQ(menuPar[p].items[0].addressField, (p >= 20 && p <= 23) ? 1 : 0) << p;
  EXPECT_EQ(menuPar[PAGE_PASSWORD].items[0].locked, 1);
}

TEST_F(LabelsTest, WithoutATunerTheAtuKeyReadsNotInstEvenWhenBypassed) {
  w->ui.screenState = SCR_TUNE;
  w->tuner.tunerBypass = 1;
  w->tuner.tuneEnabled = 0x80;
  LabelByPassATU(w);
  EXPECT_EQ(label(SCR_TUNE, 4, 1), "NotInst");
  // The bypass is still on, so clearing 0x80 alone brings up its text: a tuner that is not
  // installed takes precedence over a bypassed one.
  w->tuner.tuneEnabled = 0;
  LabelByPassATU(w);
  EXPECT_EQ(label(SCR_TUNE, 4, 1), "   ByP");
  w->ui.screenState = SCR_MAIN;
  w->tuner.tunerBypass = 0;
  // The bypass is off now, so a write would change the text; the old one must survive outside
  // SCR_TUNE.
  LabelByPassATU(w);
  EXPECT_EQ(label(SCR_TUNE, 4, 1), "   ByP") << "only on its own screen";
}

TEST_F(LabelsTest, OnlyTheSelectedTuneKeyFollowsTheTune) {
  w->ui.screenState = SCR_TUNE;
  w->tuner.tuneFineRequest = 1;
  w->tuner.tuneState = 1;
  LabelTuneKeys(w);
  EXPECT_EQ(label(SCR_TUNE, 2, 1), "    On");
  w->tuner.tuneState = 0;
  LabelTuneKeys(w);
  EXPECT_EQ(label(SCR_TUNE, 2, 1), "   Off");
  // Request 0 hands the state to key 3. Key 2 keeps Off from the call before, although a tune is
  // running.
  w->tuner.tuneFineRequest = 0;
  w->tuner.tuneState = 1;
  LabelTuneKeys(w);
  EXPECT_EQ(label(SCR_TUNE, 3, 1), "    On");
  EXPECT_EQ(label(SCR_TUNE, 2, 1), "   Off");
}

TEST_F(LabelsTest, MainScreenLabelsFollowTheState) {
  w->ui.screenState = SCR_MAIN;
  w->amp.ampBypass = 1;
  SetAttenuatorLabel(w);
  EXPECT_EQ(label(SCR_MAIN, 2, 1), "  StdBy");
  w->amp.ampBypass = 0;
  w->amp.attenuator = 3;
  SetAttenuatorLabel(w);
  EXPECT_EQ(label(SCR_MAIN, 2, 1), "  5dB");
  w->config.numBanco = 7;
  SetModeWorkLabel(w);
  EXPECT_EQ(label(SCR_MAIN, 1, 1), "BANK7");
  w->ui.screenState = SCR_MANUAL;
  w->tuner.tuneL = 12;
  w->tuner.tuneC = 300;
  w->tuner.tuneWord = TUNE_MODE_LC;
  ImpostaLblManuale(w);
  EXPECT_EQ(label(SCR_MANUAL, 3, 1), "     12");
  EXPECT_EQ(label(SCR_MANUAL, 5, 1), "     300");
  EXPECT_EQ(label(SCR_MANUAL, 1, 1), "LC");
  // Filled beforehand, so that an index without a name can be seen to leave the buffer untouched.
  char name[8] = "keep";
  GetLblInterface(3, name);
  EXPECT_STREQ(name, "keep");
  GetLblInterface(2, name);
  EXPECT_STREQ(name, " FT-817");
}

TEST_F(LabelsTest, TemperatureWarningsAreNotErrorsForTheResetKey) {
  w->alarms.startupMute = 0;
  AddErrore(w, ERR_TEMP1_ALARM);
  AddErrore(w, ERR_TEMP2_WARN);
  EXPECT_EQ(VerifyError(w), 0);
  // Both temperature entries are still listed, so this error alone turns the answer to 1.
  AddErrore(w, ERR_HIGH_SWR);
  EXPECT_EQ(VerifyError(w), 1);
}

TEST_F(LabelsTest, TheErrorTableNamesTheSerialPort) {
  ErrorEntry e;
  // Must stop the test on failure, since e is not initialised and would be read below.
  ASSERT_EQ(CopyErrorEntry(w, ERR_SERIAL_OPEN, &e), 0);
  EXPECT_STREQ(e.line2, w->setup->SerPort);
}

}  // namespace
