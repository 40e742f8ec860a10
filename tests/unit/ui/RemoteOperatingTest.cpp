// The console's second source of button events, through the panel's own
// timing rules.
#include <gtest/gtest.h>

#include <vector>

#include "StationTest.h"
#include "state/Globals.h"
#include "ui/ButtonTiming.h"
#include "ui/RemoteButtons.h"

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

}  // namespace
