// The button rules driven with a fake clock and fake levels: debounce,
// the timing owner, long presses and their repeat steps, the start-up key
// combination and the power-off sequence.
#include <gtest/gtest.h>

#include <vector>

#include "StationTest.h"
#include "state/Globals.h"
#include "ui/ButtonTiming.h"
#include "ui/TinyLink.h"

namespace {

// One call of the key handler: the button counted from 1, the mask it was given (0 for a short
// press) and the fake time of the call.
struct Event {
  int button;
  int mask;
  double at;
};

// The handler is a plain function with no context argument, so it reaches the running test's list
// through this pointer. SetUp points it at the new fixture's list before a cycle runs.
std::vector<Event>* g_events = nullptr;
double g_now = 0;
bool g_repeat = false;

// The return value tells the button timing whether to go on repeating. A release event has mask 0
// and returns 0 even when g_repeat is set.
int recordKey(Works*, int button, int mask) {
  g_events->push_back({button, mask, g_now});
  return (g_repeat && mask != 0) ? 1 : 0;
}

// GPLEV0 with the given buttons held (bit n-1 = button n); the rest read 1.
uint32_t levels(uint32_t held) { return (0x3Fu & ~held) << BUTTON_FIRST_PIN; }

class ButtonTimingTest : public StationTest {
 protected:
  // The long-press time and the two flags are globals shared with other tests, so they are set
  // afresh here, and TearDown clears the flags again.
  void SetUp() override {
    StationTest::SetUp();
    g_events = &events;
    g_now = 0;
    g_repeat = false;
    TIME_LONG_PRESS = 0.5;
    startInitThread = 0;
    tempflag_processextREMLOCOFF = 0;
  }
  void TearDown() override {
    startInitThread = 0;
    tempflag_processextREMLOCOFF = 0;
    StationTest::TearDown();
  }
  // Cycles of 2 ms with the same levels for a duration.
  void run(uint32_t held, double seconds) {
    // The clock carries on from one call to the next, so successive calls form one timeline. The
    // 1e-9 keeps rounding in the summed time from adding a cycle: 0.1 s gives 50 of them.
    for (double end = g_now + seconds; g_now < end - 1e-9; g_now += 0.002) ButtonCycle(w, t, levels(held), g_now, recordKey);
  }
  ButtonTiming t;
  std::vector<Event> events;
};

TEST_F(ButtonTimingTest, AShortPressGivesOneEventAtRelease) {
  run(0, 0.1);
  EXPECT_TRUE(events.empty()) << "no release event for buttons that start released";
  // 0x04 is bit 2, hence button 3: levels turns it into 0x3B, a 0 for the held button and 1 for
  // the other five.
  run(0x04, 0.2);
  EXPECT_TRUE(events.empty());
  run(0, 0.1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].button, 3);
  EXPECT_EQ(events[0].mask, 0);
}

TEST_F(ButtonTimingTest, ALongPressThatDoesNotRepeatGivesExactlyOneEvent) {
  run(0, 0.02);
  run(0x01, 3.0);
  run(0, 0.1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].button, 1);
  // The mask carries the bit of the held button, which is how a handler tells a long press from a
  // short one. The release after it adds no second event.
  EXPECT_EQ(events[0].mask, 0x01);
  // Accepted after six samples, fired once the long-press time has passed.
  EXPECT_NEAR(events[0].at, 0.02 + 0.012 + 0.5, 0.006);
}

TEST_F(ButtonTimingTest, ARepeatingKeyStepsAtTheLongPressTimeThenFourteenTimesATenthThenEveryTwentyMs) {
  g_repeat = true;
  run(0, 0.02);
  run(0x02, 3.0);
  run(0, 0.1);
  // An assertion that stops the test, because the loops below index the first fifteen events.
  ASSERT_GT(events.size(), 30u);
  EXPECT_EQ(events.back().mask, 0) << "one more short event at release";
  // The release event is taken off so that the mask and interval checks see the held steps alone.
  events.pop_back();
  for (const Event& e : events) EXPECT_EQ(e.mask, 0x02);
  EXPECT_NEAR(events[0].at - 0.032, 0.5, 0.006);
  for (size_t i = 1; i <= 14; i++) EXPECT_NEAR(events[i].at - events[i - 1].at, 0.1, 0.003) << "step " << i;
  for (size_t i = 15; i < events.size(); i++) EXPECT_NEAR(events[i].at - events[i - 1].at, 0.02, 0.003) << "step " << i;
  // 0.5 + 1.4 s, then the rest of the three seconds at 0.02 s.
  EXPECT_NEAR(static_cast<double>(events.size()), 15 + (3.0 - 1.9) / 0.022, 6);
}

TEST_F(ButtonTimingTest, TheSecondButtonWaitsUntilTheFirstIsReleased) {
  run(0, 0.02);
  run(0x02, 0.05);
  run(0x06, 0.1);  // button 3 joins
  // accepted follows the pin levels, 1 for released and 0 for pressed, and is indexed by button
  // minus one.
  EXPECT_EQ(t.accepted[2], 1) << "button 3 not accepted while 2 is held";
  // Button 2 lets go: in the cycle its release is accepted, 3 becomes pressed.
  for (int i = 0; i < 20 && t.accepted[1] == 0; i++) run(0x04, 0.002);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].button, 2);
  EXPECT_EQ(events[0].mask, 0);
  // The loop above advances one cycle at a time and stops at the release of button 2, so this
  // reads the state of that very cycle.
  EXPECT_EQ(t.accepted[2], 0) << "button 3 pressed in the same cycle";
  run(0x04, 0.05);
  run(0, 0.05);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].button, 3);
}

TEST_F(ButtonTimingTest, ABouncingContactIsAcceptedOnItsSixthDifferingSample) {
  // pressed, released, pressed, ...: agreeing samples do not reset the count
  const int pattern[] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  for (int p : pattern) {
    // 0x10 is button 5. Ten alternating samples hold five pressed ones, one short of acceptance,
    // and the extra pressed sample after the loop is the sixth.
    ButtonCycle(w, t, levels(p ? 0x10 : 0), g_now, recordKey);
    g_now += 0.002;
  }
  EXPECT_EQ(t.accepted[4], 1) << "five differing samples";
  ButtonCycle(w, t, levels(0x10), g_now, recordKey);
  EXPECT_EQ(t.accepted[4], 0) << "the sixth";
}

TEST_F(ButtonTimingTest, TheSecondFunctionMessageLeadsTheLongPressBy150ms) {
  run(0, 0.02);
  // Acceptance takes about 0.012 s and the message is due 0.35 s later, at about 0.362 s. So 0.3 s
  // is too early, 0.38 s is late enough, and the long press itself at about 0.512 s has not come
  // yet.
  run(0x20, 0.3);
  EXPECT_EQ(w->ui.operatorMsgFlags.load() & 0x01, 0);
  run(0x20, 0.08);
  EXPECT_EQ(w->ui.operatorMsgFlags.load() & 0x01, 0x01);
  EXPECT_TRUE(events.empty());
}

TEST_F(ButtonTimingTest, ButtonsFourFiveAndSixDuringTheLoadingScreenTurnOnDebug) {
  startInitThread = 1;
  for (int i = 0; i < 6; i++) ButtonCycle(w, t, levels(0x38), i * 0.002, recordKey);
  EXPECT_EQ(w->ui.enableDebug.load(), 0) << "six cycles are not enough";
  // 0x38 is buttons 4, 5 and 6, and 0x18 drops button 6. The combination needs seven cycles in a
  // row, so the six before this one must not count towards the next run.
  ButtonCycle(w, t, levels(0x18), 0.014, recordKey);  // one lets go: count restarts
  for (int i = 0; i < 6; i++) ButtonCycle(w, t, levels(0x38), i * 0.002, recordKey);
  EXPECT_EQ(w->ui.enableDebug.load(), 0);
  ButtonCycle(w, t, levels(0x38), 0.1, recordKey);
  EXPECT_EQ(w->ui.enableDebug.load(), 2);
  EXPECT_TRUE(events.empty()) << "no keys during the loading screen";

  w->ui.enableDebug = 0;
  startInitThread = 0;
  // A fresh timing state, so no count from the loading screen carries over into the twenty cycles
  // below.
  ButtonTiming after;
  for (int i = 0; i < 20; i++) ButtonCycle(w, after, levels(0x38), i * 0.002, recordKey);
  EXPECT_EQ(w->ui.enableDebug.load(), 0) << "the same buttons after start-up do nothing special";
}

TEST_F(ButtonTimingTest, PowerOffWaitsForTheReleaseThenSendsTheCommandEveryCycle) {
  run(0, 0.02);
  run(0x01, 0.1);
  // The state is set by hand while button 1 is still down, as when the press that asks for
  // power-off has not ended.
  w->ui.shutdownState = 1;
  run(0x01, 1.0);
  EXPECT_EQ(w->ui.shutdownState.load(), 1) << "waits while button 1 is held";
  run(0, 0.1);
  EXPECT_EQ(w->ui.shutdownState.load(), 2);
  run(0, 0.25);
  EXPECT_EQ(w->ui.shutdownState.load(), 3);
  run(0, 1.4);
  EXPECT_EQ(tempflag_processextREMLOCOFF.load(), 0) << "1.5 s after state 3";
  run(0, 0.2);
  EXPECT_EQ(tempflag_processextREMLOCOFF.load(), TINY_POWER_OFF);
  // Clearing the request shows that it is written again within the next two cycles, not just once
  // on entering the last step.
  tempflag_processextREMLOCOFF = 0;
  run(0, 0.004);
  EXPECT_EQ(tempflag_processextREMLOCOFF.load(), TINY_POWER_OFF) << "set again on every cycle";
}

}  // namespace
