// Tune start and stop: the keys, the start's commands, the end on a lost
// transmission, the supervisor's trigger and the transceiver's requests.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TuneFixture.h"
#include "alarms/ErrorList.h"
#include "state/AmpCodes.h"
#include "state/ErrorCodes.h"
#include "tuner/TuneControl.h"
#include "tuner/TuneEnd.h"

namespace {

// recordSend receives nothing but the station and the text, so what it records lives in these
// globals. They outlast a test, so a test sets them before it relies on them.
std::vector<std::string> g_sent;
bool g_sendFails = false;

std::string TuneWordText(uint32_t word) {
  char text[16];
  snprintf(text, sizeof text, "%08x", word);
  return text;
}

int recordSend(Works*, const char* text) {
  // A failed send records nothing, so g_sent holds the accepted commands only.
  if (g_sendFails) return -1;
  g_sent.push_back(text);
  return 0;
}

}  // namespace

TEST_F(TuneTest, StartQueuesTheTuningCommandsInOrderAndDrainsThem) {
  struct {
    uint8_t status0;
    int fine;
    std::vector<int> codes;
    int step;
  } cases[] = {
      {0x00, 0,
       {LIN_PROTECT_ON, LIN_SET_ATTENUATOR_TUNE, LIN_SET_THRESHOLDS, LIN_CLEAR_PROTECTION, LIN_PROTECT_OFF},
       400},
      {0x01, 1,
       {LIN_PROTECT_ON, LIN_SET_AN, LIN_SET_ATTENUATOR_TUNE, LIN_SET_THRESHOLDS, LIN_CLEAR_PROTECTION,
        LIN_PROTECT_OFF},
       200},
  };
  for (const auto& k : cases) {
    // Empties the queue, so that pending() shows only what this start adds.
    drain();
    // Bit 0 adds LIN_SET_AN right after protection is switched on and resets antennaIn from 2 to
    // 0. The fine request separately chooses step 200 instead of 400.
    w->amp.statusFlags[0] = k.status0;
    w->amp.antennaIn = 2;
    w->tuner.tuneFineRequest = static_cast<uint8_t>(k.fine);
    w->tuner.tunerBypass = 0;
    // The first pass leaves this at 1; without the reset the second start would not begin from
    // idle.
    w->tuner.tuneState = 0;
    StartAutotune(w);
    EXPECT_EQ(pending(), k.codes);
    EXPECT_EQ(w->amp.cmdQueueDrain.load(), 1);
    EXPECT_EQ(w->tuner.tuneState.load(), 1);
    EXPECT_EQ(w->tuner.tuneStep.load(), k.step);
    EXPECT_EQ(w->amp.bandThresholds[0].load(), 4095);
    if (k.status0 & 1) {
      EXPECT_EQ(w->amp.antennaIn.load(), 0);
    }
  }
  // The error output gathers both passes, so the texts of the full and the fine tune are looked up
  // once, after the loop.
  EXPECT_NE(err().find("TUNE COMPLETE------------ TIPO: 0 !!!!!!!!!!!!!!!!!!!!!!!!!!\n "), std::string::npos);
  EXPECT_NE(err().find("TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n "), std::string::npos);
  EXPECT_NE(err().find("----------------------------------- START AUTO TUNE (0) 1\n"), std::string::npos);
}

TEST_F(TuneTest, StartWithTheTunerBypassedIsRefused) {
  w->tuner.tunerBypass = 1;
  StartAutotune(w);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_EQ(w->amp.cmdQueueDrain.load(), 0);
  // A refused start also sets 0x08, the hold-off bit that makes GoTune refuse as well.
  EXPECT_TRUE(w->tuner.tuneFlags.load() & 0x08);
}

TEST_F(TuneTest, TuneKeys) {
  // Not installed: nothing at all.
  w->tuner.tuneEnabled = 0x80;
  // With 0x80 set the key is ignored before the first message is written, which the missing
  // "c-START TUNE" shows.
  GoTune(w);
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_EQ(err().find("c-START TUNE"), std::string::npos);
  w->tuner.tuneEnabled = 0;

  // Tuning disabled, or the hold-off after a tune: refused.
  for (int refusal = 0; refusal < 2; refusal++) {
    // Cleared in each pass, so that bit 0x20 can come only from the refusal just tested.
    w->ui.operatorMsgFlags = 0;
    // Each pass has one reason to refuse: first the mode is 0 with no hold-off, then the mode is 1
    // with hold-off bit 0x08 set.
    w->tuner.autoTuneMode = refusal == 0 ? 0 : 1;
    w->tuner.tuneFlags = refusal == 0 ? 0 : 0x08;
    GoTune(w);
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_TRUE(w->ui.operatorMsgFlags.load() & 0x20);
  }
  EXPECT_NE(err().find("NO TUNE!!\n"), std::string::npos);

  // Work mode 1: the key-started mark, and the carrier's mark cleared.
  w->tuner.autoTuneMode = 1;
  w->tuner.tuneFlags = 0x40;
  w->trx.modeWorkIdx = 1;
  GoTune(w);
  EXPECT_EQ(w->tuner.tuneState.load(), 1);
  // Starting from 0x40, exactly 0x10 must remain: the carrier's bit is cleared and the key-started
  // bit set. The message below still prints 40, the flags as they were before the change.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x10);
  EXPECT_NE(err().find("c-START TUNE (40)!!\nSTART AUTOTUNE"), std::string::npos);
  EXPECT_NE(err().find("b-START TUNE 400!!\na-START TUNE!!\n"), std::string::npos);
}

TEST_F(TuneTest, PressingATuneKeyDuringATuneEndsItWithoutStoring) {
  fallback = 1.3f;
  begin(200, tuneWordOf(CL, 40, 40));
  // A few calls take the tune past its first steps, so the key meets a search in progress.
  for (int i = 0; i < 8; i++) call();
  ASSERT_EQ(w->tuner.tuneState.load() != 0, true);
  GoTune(w);
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  // An ended tune must leave no result in the store, or a half-finished setting could be recalled
  // later.
  EXPECT_EQ(stored().valid, 0);
  EXPECT_NE(err().find("esc tune TUNEMENU\n"), std::string::npos);
  EXPECT_TRUE(w->tuner.tuneFlags.load() & 0x04);
}

// A tune cut short leaves the tuner as it was before the tune, not on the
// last word tried (which may trip the amplifier at the next transmission):
// from the keys the word is queued, from the link's own step it goes out
// after the step.
TEST_F(TuneTest, AStoppedTuneGoesBackToTheSettingInUseBeforeIt) {
  const uint32_t before = tuneWordOf(LC, 123, 45);
  struct {
    const char* name;
    bool fromKeys;
  } cases[] = {{"the tune key again", true}, {"the transceiver stops transmitting", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    drain();
    w->trx.modeWorkIdx = k.fromKeys ? 0 : 1;
    w->trx.trxTransmitting = 1;
    w->tuner.tuneFlags = 0;
    w->tuner.tuneWord = before;
    ReadTnePar(w);
    w->tuner.tunerBypass = 0;
    w->tuner.tuneFineRequest = 0;
    fallback = 3.0f;
    StartAutotune(w);
    for (int i = 0; i < 40; i++) call();
    ASSERT_NE(w->tuner.tuneState.load(), 0);
    ASSERT_NE(w->tuner.tuneWord.load(), before);
    drain();
    if (k.fromKeys) {
      GoTune(w);
      std::vector<int> codes = pending();
      EXPECT_NE(std::find(codes.begin(), codes.end(), LIN_SET_TUNE), codes.end());
    } else {
      w->trx.trxTransmitting = 0;
      call();
    }
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), before);
    EXPECT_EQ(w->tuner.tuneC.load(), 123);
    EXPECT_EQ(w->tuner.tuneL.load(), 45);
    EXPECT_EQ(stored().valid, 0);
  }
  EXPECT_NE(err().find("------- tune stopped: back to T " + std::string(TuneWordText(before))), std::string::npos);
}

TEST_F(TuneTest, WorkMode1WaitsForTheTransmissionAndEndsWhenItStops) {
  w->trx.modeWorkIdx = 1;
  w->trx.trxTransmitting = 0;
  fallback = 2.0f;
  for (int step : {200, 400}) {
    SCOPED_TRACE(step);
    // Emptied for each kind, so the check for a non-empty list below cannot be met by entries of
    // the pass before.
    seen.clear();
    begin(step, tuneWordOf(CL, 40, 40));
    // Never transmitting: the first wait holds for ever, with no time-out.
    for (int i = 0; i < 1000; i++) call();
    // The step advances once, to 201 or 401, and then stays there however often it is called.
    EXPECT_EQ(w->tuner.tuneStep.load(), step + 1);
    EXPECT_NE(w->tuner.tuneState.load(), 0);
    // The transmission starts; the search runs; then it stops.
    w->trx.trxTransmitting = 1;
    for (int i = 0; i < 12; i++) call();
    EXPECT_FALSE(seen.empty());
    w->trx.trxTransmitting = 0;
    size_t before = seen.size();
    call();
    // The call that notices the lost transmission adds one last entry to seen and ends the tune at
    // once.
    EXPECT_EQ(seen.size(), before + 1);
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_EQ(stored().valid, 0);
    EXPECT_TRUE(w->tuner.tuneFlags.load() & 0x08);
    // The hold-off bit just checked is cleared so that it cannot carry over into the second kind.
    w->tuner.tuneFlags = 0;
  }
  EXPECT_NE(err().find("esc tune TUNEMENU Da ZOL\n"), std::string::npos);
}

TEST_F(TuneTest, TransmissionStartsATuneOfTheRequestedKindThenTheHoldOffClears) {
  // The counts kept between trigger calls live here, so one object has to serve the whole test.
  TuneTicks ticks;
  w->trx.modeWorkIdx = 1;
  w->tuner.tuneFineRequest = 1;
  // A receive request from the front panel pauses the trigger.
  w->tuner.keyTuneHold = 2;
  SupervisorTuneTrigger(w, 1, ticks);
  SupervisorTuneTrigger(w, 1, ticks);
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_EQ(w->tuner.keyTuneHold.load(), 0);
  SupervisorTuneTrigger(w, 1, ticks);
  EXPECT_EQ(w->tuner.tuneState.load(), 1);
  EXPECT_EQ(w->tuner.tuneStep.load(), 200);
  // 0x02 marks a tune started by the transmission, where a key start sets 0x10.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x02);
  // Running on the transmission: the trigger leaves it alone.
  SupervisorTuneTrigger(w, 1, ticks);
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x02);
  // The tune ends; the transceiver link sends "RX;" and sets the hold-off.
  EscAutoTune(w, 0);
  g_sent.clear();
  g_sendFails = false;
  TrxTuneRequests(w, recordSend);
  EXPECT_EQ(g_sent, std::vector<std::string>{"RX;"});
  // The flags were 0x06 before the send, as the message checked below shows. Sending clears 0x04
  // and sets 0x08, which leaves 0x0A.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x0A);
  int cycles = 0;
  // The limit of 100 turns a hold-off that never clears into a failed check instead of an endless
  // test.
  while ((w->tuner.tuneFlags.load() & 0x08) && cycles < 100) {
    SupervisorTuneTrigger(w, 0, ticks);
    cycles++;
  }
  // About eleven cycles: the mark is taken on the second.
  EXPECT_EQ(cycles, 13);
  // The end of the hold-off clears 0x02 together with 0x08, so the next transmission starts from
  // clean flags.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0);
  EXPECT_NE(err().find("SENT ZOL RX;! (0x6)\n"), std::string::npos);
}

TEST_F(TuneTest, KeyStartedTuneAsksForTheCarrierAndGivesUpAfter31Cycles) {
  TuneTicks ticks;
  w->trx.modeWorkIdx = 1;
  w->trx.trxTransmitting = 0;
  GoTune(w);
  // The tune was started by key and its commands are still queued, so the trigger below must not
  // ask for the carrier yet.
  ASSERT_EQ(w->tuner.tuneFlags.load(), 0x10);
  // The carrier is asked for once the start commands are out.
  SupervisorTuneTrigger(w, 0, ticks);
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x10);
  drain();
  SupervisorTuneTrigger(w, 0, ticks);
  // With the queue empty, 0x20 joins 0x10: the carrier is now requested but not yet sent.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x30);
  g_sent.clear();
  g_sendFails = true;
  TrxTuneRequests(w, recordSend);
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x30);  // not sent: still asked for
  g_sendFails = false;
  TrxTuneRequests(w, recordSend);
  EXPECT_EQ(g_sent, std::vector<std::string>{"TU120;TX2;"});
  // A successful send replaces 0x20 with 0x40, so 0x30 becomes 0x50 and the command is not sent
  // twice.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x50);
  EXPECT_NE(err().find("SENT ZOL TX2;! (0x30)\n"), std::string::npos);
  int cycles = 0;
  // No transmission is ever reported, so only the trigger's own count can end the tune.
  while (w->tuner.tuneState.load() != 0 && cycles < 100) {
    SupervisorTuneTrigger(w, 0, ticks);
    cycles++;
  }
  EXPECT_EQ(cycles, 31);
  EXPECT_EQ(ExistError(w, ERR_TUNE_ABORTED), 1);
  // Only the key-started and carrier bits are checked, since ending a tune may set others.
  EXPECT_EQ(w->tuner.tuneFlags.load() & 0x50, 0);
}

TEST_F(TuneTest, TuneFlagChangesFromTwoThreadsLoseNoBit) {
  std::atomic<bool> go{false};
  // The two threads change different bits of the same flags: 0x20 here, 0x04 and 0x08 in the main
  // thread. The second argument of ChangeTuneFlags clears and the third sets. A separate read and
  // write would let one thread undo the other's change.
  std::thread other([&] {
    // Spinning until go is set makes both loops run at the same time, which the test needs to
    // provoke a clash.
    while (!go.load()) {
    }
    for (int i = 0; i < 20000; i++) {
      ChangeTuneFlags(w, 0, 0x20);
      ChangeTuneFlags(w, 0x20, 0);
    }
  });
  go = true;
  for (int i = 0; i < 20000; i++) {
    ChangeTuneFlags(w, 0, 0x04);
    // Clears one bit and sets another in a single call, so both halves must take effect together.
    ChangeTuneFlags(w, 0x04, 0x08);
    ChangeTuneFlags(w, 0x08, 0);
  }
  // Set while the other thread may still be running, so this bit has to survive its remaining
  // changes.
  ChangeTuneFlags(w, 0, 0x40);
  other.join();
  // Both loops end with their own bits cleared, so any value other than 0x40 means a lost or
  // revived bit.
  EXPECT_EQ(w->tuner.tuneFlags.load(), 0x40);
}
