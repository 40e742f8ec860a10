#include <gtest/gtest.h>

#include <vector>

#include "StationTest.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/Works.h"
#include "tuner/WorkMode.h"

namespace {

int zolStarts = 0;
int catSerialStarts = 0;
char flagSeenByZol = 0;

}  // namespace

class WorkMode : public StationTest {};

TEST_F(WorkMode, SwitchesTheLinkFlagsStartsTheLinkThatGoesOnAndQueuesTheGeneralSettings) {
  struct {
    int mode;
    char serialBefore, catBefore;
    char serialAfter, catAfter;
    int zolStarted, catStarted;
  } cases[] = {
      {1, '0', '1', '1', '0', 1, 0},                                  // EXT IO on, CAT sensing off
      {1, '1', '0', '1', '0', 0, 0},                                  // already so: nothing started again
      {2, '1', '0', '0', '1', 0, 1},                                  // CAT sensing on, EXT IO off
      {2, '0', '1', '0', '1', 0, 0}, {0, '1', '1', '0', '0', 0, 0},   // both off
      {0, '0', '0', '0', '0', 0, 0}, {-1, '1', '1', '1', '1', 0, 0},  // no mode: no flag changes
      {5, '0', '1', '0', '1', 0, 0},
  };
  for (const auto& c : cases) {
    drain();
    zolStarts = catSerialStarts = 0;
    w->starters.StartThreadZOL = [](Works* x) {
      zolStarts++;
      flagSeenByZol = x->setup->serialLinkEnable.load();
    };
    w->starters.StartThreadCATserial = [](Works*) { catSerialStarts++; };
    w->setup->serialLinkEnable = c.serialBefore;
    w->setup->catSerialEnable = c.catBefore;
    w->trx.modeWorkIdx = c.mode;
    SetModeWorkIDX(w);
    EXPECT_EQ(w->setup->serialLinkEnable.load(), c.serialAfter) << "mode " << c.mode;
    EXPECT_EQ(w->setup->catSerialEnable.load(), c.catAfter) << "mode " << c.mode;
    EXPECT_EQ(zolStarts, c.zolStarted) << "mode " << c.mode;
    EXPECT_EQ(catSerialStarts, c.catStarted) << "mode " << c.mode;
    EXPECT_EQ(pending(), std::vector<int>{LIN_SET_GENERAL}) << "mode " << c.mode;
  }
  // The starter runs after the flag is up, so the thread it starts stays.
  EXPECT_EQ(flagSeenByZol, '1');
}
