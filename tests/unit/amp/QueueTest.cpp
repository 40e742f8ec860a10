// The command ring as the link drains it, the choice of the next command,
// and the retries of a failed exchange.
#include "AmpFixture.h"
#include "alarms/ErrorList.h"
#include "amp/LinCommands.h"
#include "amp/LinQueue.h"
#include "state/AmpCodes.h"

TEST_F(AmpTest, TheRingKeepsTwentyNineCodesAndRefusesTheThirtieth) {
  std::vector<int> codes;
  // Odd places hold the fan code and even ones step through five consecutive codes (offsets 0, 2,
  // 4, 1, 3), so a lost or swapped entry shows in the comparison. The repeated fan codes must not
  // be merged.
  for (int i = 0; i < 29; i++) codes.push_back(i % 2 ? LIN_SET_FAN : LIN_SELECT_ANTENNA + (i % 5));
  for (int c : codes) ASSERT_EQ(IncPNTIn_CMDLinear(c, w), 0);
  EXPECT_EQ(IncPNTIn_CMDLinear(LIN_READ_EE3, w), -1);
  EXPECT_NE(sys().find("Linear queue full: command 43 dropped"), std::string::npos);
  EXPECT_EQ(ring(), codes) << "nothing pending was overwritten";

  // One queued command after each status answer, oldest first, then the
  // frequency poll.
  std::vector<int> out;
  // Turns 1 to 29 empty the ring; the thirtieth finds nothing pending and falls back to the
  // frequency poll.
  for (int i = 0; i < 30; i++) {
    EXPECT_EQ(NextCmdAfterStatus(w), 10);
    out.push_back(linearProcessStatus);
  }
  codes.push_back(LIN_READ_FREQ);
  EXPECT_EQ(out, codes);
  EXPECT_TRUE(ring().empty());
  // Taking a code out also zeroes its slot, so no old code is left behind the head.
  for (int slot = 0; slot < CMD_QUEUE_SLOTS; slot++) EXPECT_EQ(w->amp.cmdQueue[slot], 0) << slot;
}

TEST_F(AmpTest, TheDrainFlagSendsTheQueueBackToBackThenAdvancesTheRecovery) {
  queue({LIN_CLEAR_PROTECTION, LIN_PROTECT_OFF, LIN_AMP_BYPASS_ON, LIN_SET_ATTENUATOR, LIN_SET_AN});
  w->amp.cmdQueueDrain = 1;
  w->amp.recoveryPhase = 1;
  std::vector<int> out;
  for (int i = 0; i < 5; i++) {
    // Set again before each call, so that the reset is proved for every drained command and not
    // just the first.
    w->amp.retryCount = 2;
    NextCmdPriority(w, LIN_POLL_STATUS);
    EXPECT_EQ(w->amp.retryCount, 0);
    out.push_back(linearProcessStatus);
    EXPECT_EQ(w->amp.recoveryPhase, 1);
  }
  EXPECT_EQ(out, (std::vector<int>{13, 17, 20, 14, 21}));
  // The fifth call took the last code but left flag and phase alone. It is this sixth call,
  // finding the ring empty, that clears the flag and moves the phase from 1 to 2.
  NextCmdPriority(w, LIN_POLL_STATUS);
  EXPECT_EQ(linearProcessStatus, LIN_POLL_STATUS);
  EXPECT_EQ(w->amp.cmdQueueDrain, 0);
  EXPECT_EQ(w->amp.recoveryPhase, 2);
  EXPECT_EQ(err(),
            "cmd ext: 13\ncmd ext: 17\ncmd ext: 20\ncmd ext: 14\ncmd ext: 21\n>>> ERRORI: Send All CMD for Error\n");
  // Without the flag the next is what the caller names.
  queue({LIN_SET_FAN});
  NextCmdPriority(w, LIN_POLL_STATUS);
  EXPECT_EQ(linearProcessStatus, LIN_POLL_STATUS);
  EXPECT_EQ(ring(), std::vector<int>{LIN_SET_FAN});
}

TEST_F(AmpTest, CodesWithoutACommandAreDroppedFromTheRing) {
  // A single call has to skip all five bad codes and still arrive at the fan command behind them.
  queue({LIN_WAIT_ANSWER, 25, LIN_IDLE, 45, -3, LIN_SET_FAN});
  NextCmdAfterStatus(w);
  EXPECT_EQ(linearProcessStatus, LIN_SET_FAN);
  std::string s = sys();
  // The blanks around each number keep 2 from matching inside 25.
  for (const char* c : {" 2 ", " 25 ", " 31 ", " 45 ", " -3 "})
    EXPECT_NE(s.find(std::string("queued code") + c + "names no command"), std::string::npos) << c;
}

// In state 1 an SWR of 12 keeps the state and one of exactly 10 moves it to 3. State 3 goes back
// to 1 through a status poll with the longer pause, state 2 through a protection clear.
TEST_F(AmpTest, ThePollCycleFollowsTheTuneState) {
  struct Case {
    int tuneState;
    float swr;
    int next;
    int tuneStateAfter;
    int pause;
  } cases[] = {
      {1, 12.0f, LIN_SET_TUNE, 1, 10},        {1, 10.0f, LIN_SET_TUNE, 3, 10},   {1, 0.0f, LIN_SET_TUNE, 3, 10},
      {2, 1.5f, LIN_CLEAR_PROTECTION, 1, 10}, {3, 1.5f, LIN_POLL_STATUS, 1, 20},
  };
  for (const Case& c : cases) {
    queue({LIN_SET_FAN});
    w->tuner.tuneState = static_cast<uint8_t>(c.tuneState);
    w->amp.swr = c.swr;
    EXPECT_EQ(NextCmdAfterStatus(w), c.pause);
    EXPECT_EQ(linearProcessStatus, c.next) << c.tuneState << " " << c.swr;
    EXPECT_EQ(w->tuner.tuneState, c.tuneStateAfter) << c.tuneState << " " << c.swr;
    EXPECT_EQ(ring().size(), 1u) << "a tune leaves the ring alone";
    // Setting head to tail empties the ring, so the next case again starts with one pending code.
    w->amp.cmdQueueHead = w->amp.cmdQueueTail.load();
  }
}

TEST_F(AmpTest, AFailingCommandIsSentFourTimesThenRaisesTheLinkErrorOnce) {
  // Records the letters that the messages show and the code that a retry sends again.
  LastCmdSent(w, 'F', 'M', LIN_READ_FREQ);
  for (int attempt = 1; attempt <= 3; attempt++) {
    GestRetrayCMD(w);
    EXPECT_EQ(linearProcessStatus, LIN_READ_FREQ) << "sent again";
    EXPECT_EQ(w->amp.retryCount, attempt);
  }
  EXPECT_EQ(ExistError(w, ERR_COMM), 0);
  // The first sending and three repeats have now failed. The fourth failure gives up: the count
  // per command returns to 0, while the total stays at 4.
  GestRetrayCMD(w);
  EXPECT_EQ(linearProcessStatus, LIN_POLL_STATUS);
  EXPECT_EQ(w->amp.retryCount, 0);
  EXPECT_EQ(w->amp.retryTotal, 4);
  EXPECT_EQ(w->amp.retryStops, 1);
  EXPECT_EQ(ExistError(w, ERR_COMM), 1);
  EXPECT_EQ(w->core.linkErrorTimer, 2000);
  ErrorEntry e;
  CopyErrorEntry(w, ERR_COMM, &e);
  EXPECT_STREQ(e.line2, "Err FM");
  EXPECT_EQ(err(),
            "--------------------------------------- ERROR LINEAR: RETRAY FM (1 , 1)\n"
            "--------------------------------------- ERROR LINEAR: RETRAY FM (2 , 2)\n"
            "--------------------------------------- ERROR LINEAR: RETRAY FM (3 , 3)\n"
            "Add: N: 1 err:4\n"
            " -->tasto reset errore 0x4\n"
            "---------------------------------------STOP RETRAY!! FM (4, 3) Restart da ST (Timer: 2000)\n");

  // Within the hold-off a second give-up does not raise it again.
  DeleteErrore(w, ERR_COMM);
  LastCmdSent(w, 'S', 'T', LIN_POLL_STATUS);
  // The count restarted at 0, so it again takes three repeats and a fourth failure to give up. The
  // timer still stands at 2000, which holds the error back.
  for (int i = 0; i < 4; i++) GestRetrayCMD(w);
  EXPECT_EQ(ExistError(w, ERR_COMM), 0);
  EXPECT_EQ(w->amp.retryStops, 2);
  CopyErrorEntry(w, ERR_COMM, &e);
  EXPECT_STREQ(e.line2, "Err ST") << "the text follows the last command given up";
  // Once the supervisor has counted it down, it may.
  w->core.linkErrorTimer = 0;
  for (int i = 0; i < 4; i++) GestRetrayCMD(w);
  EXPECT_EQ(ExistError(w, ERR_COMM), 1);
}

// Two failures leave the count at 2. If the status answer did not clear it, the next command would
// be given up at its second failure instead of its fourth.
TEST_F(AmpTest, AStatusAnswerGivesTheNextCommandItsFullRetries) {
  LastCmdSent(w, 'S', 'T', LIN_POLL_STATUS);
  GestRetrayCMD(w);
  GestRetrayCMD(w);
  NextCmdAfterStatus(w);
  EXPECT_EQ(w->amp.retryCount, 0);
}
