// The error list and the recovery behind the reset key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "alarms/Recovery.h"
#include "amp/LinQueue.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

namespace {

// These stand at namespace scope so that the starter lambdas in the restart test can count without
// capturing anything. Nothing sets them back to zero, and that test expects a sum of 0 before its
// first restart.
std::atomic<int> audioWriteStarts{0}, audioReadStarts{0}, catStarts{0}, fftStarts{0};

}  // namespace

class ErrorListTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // While the mute is 1, AddErrore keeps every code out of the list, so the tests here need it
    // off; the mute test turns it back on.
    w->alarms.startupMute = 0;
    snprintf(w->setup->SerPort, sizeof w->setup->SerPort, "/dev/RUMOSER");
    // The flags hold characters, not numbers: '0' is 0x30, which is why the restart trace reads
    // "audio 30 30". GestErroreRemote starts only what is off, so the tests begin with all four
    // off.
    for (achar* flag : {&w->setup->EnableWrite, &w->setup->EnableRead, &w->setup->EnableCAT, &w->setup->EnableFFT})
      *flag = '0';
  }

  // Copies the codes out in list order. ERROR_CODES places are enough because a code is held at
  // most once.
  std::vector<int> active() {
    int codes[ERROR_CODES];
    int n = ActiveErrorCodes(w, codes, ERROR_CODES);
    return std::vector<int>(codes, codes + n);
  }
  std::vector<int> ring() const { return pending(); }
  void add(std::initializer_list<int> codes) {
    for (int c : codes) AddErrore(w, c);
  }
};

TEST_F(ErrorListTest, EachCodeIsHeldOnceInTheOrderAdded) {
  // The second ERR_COMM neither moves the first nor prints a line: four adds leave 4, 1, 2, and
  // the trace counts N from 1 to 3.
  add({ERR_COMM, ERR_HIGH_SWR, ERR_COMM, ERR_TEMP1_ALARM});
  EXPECT_EQ(active(), (std::vector<int>{4, 1, 2}));
  EXPECT_EQ(newErr(),
            "Add: N: 1 err:4\n -->tasto reset errore 0x4\nAdd: N: 2 err:1\n -->set protezione 0x5\n"
            "Add: N: 3 err:2\n");
  EXPECT_EQ(ExistError(w, ERR_HIGH_SWR), 1);
  EXPECT_EQ(ExistError(w, ERR_PWR_IN), 0);
  // The answer is a code, not a yes or no: here the first one in the list.
  EXPECT_EQ(ExistAnError(w), ERR_COMM);
  DeleteErrore(w, ERR_COMM);
  EXPECT_EQ(active(), (std::vector<int>{1, 2}));
  // N is the count after the removal, so taking one of three codes prints 2.
  EXPECT_EQ(newErr(), "Del ERROR: N: 2 err:4\n");
  DeleteErrore(w, ERR_COMM);
  EXPECT_EQ(newErr(), "") << "removing an inactive code prints nothing";
  // Codes outside the table are refused.
  AddErrore(w, 27);
  AddErrore(w, -1);
  DeleteErrore(w, 99);
  EXPECT_EQ(active(), (std::vector<int>{1, 2}));
  // All 27 fit.
  for (int c = 0; c < ERROR_CODES; c++) AddErrore(w, c);
  // Codes 1 and 2 are still held from above, so the loop adds the other 25 and the total is 27.
  EXPECT_EQ(active().size(), 27u);
  VerifyWarningTemporaneiDopoResetBias(w);
  EXPECT_EQ(active(), std::vector<int>{ERR_SERIAL_OPEN});
  EXPECT_EQ(ExistAnError(w), ERR_SERIAL_OPEN);
}

TEST_F(ErrorListTest, TheStartUpMuteKeepsEverythingOut) {
  w->alarms.startupMute = 1;
  add({ERR_HIGH_SWR, ERR_COMM});
  EXPECT_TRUE(active().empty());
  EXPECT_EQ(w->alarms.errorFlags, 0);
}

TEST_F(ErrorListTest, TheSerialPortErrorSurvivesEveryRemoval) {
  add({ERR_SERIAL_OPEN, ERR_COMM});
  // A direct removal is refused for this code just as the two group removals pass over it, so
  // ERR_COMM is the only one to go.
  DeleteErrore(w, ERR_SERIAL_OPEN);
  VerifyWarningTemporanei(w);
  VerifyWarningTemporaneiDopoResetBias(w);
  EXPECT_EQ(active(), std::vector<int>{ERR_SERIAL_OPEN});
  InitErrorTable(w);
  ErrorEntry e;
  ASSERT_EQ(CopyErrorEntry(w, ERR_SERIAL_OPEN, &e), 0);
  EXPECT_STREQ(e.line1, "Error Open");
  EXPECT_STREQ(e.line2, "/dev/RUMOSER");
}

TEST_F(ErrorListTest, GroupRemovalVisitsEveryCodeActiveAtTheStart) {
  // Neighbouring temporaries must not shadow each other.
  add({ERR_COMM, ERR_TUNE_TIMEOUT, ERR_HIGH_SWR, ERR_CMD_UNAVAILABLE, ERR_TUNE_SWR});
  // Reads away the lines printed by the adds, so that the comparison below sees the removals
  // alone.
  newErr();
  VerifyWarningTemporanei(w);
  EXPECT_EQ(active(), std::vector<int>{ERR_HIGH_SWR});
  // The brackets hold the position and the count before the removal. After a removal the next code
  // slides into the same position, so the position stays: 4 and 12 both go at 0. Code 1 is kept,
  // which moves the position to 1, where 17 and then 13 go.
  EXPECT_EQ(newErr(),
            "Del temp err: 4 (0 , 5)\nDel ERROR: N: 4 err:4\n"
            "Del temp err: 12 (0 , 4)\nDel ERROR: N: 3 err:12\n"
            "Del temp err: 17 (1 , 3)\nDel ERROR: N: 2 err:17\n"
            "Del temp err: 13 (1 , 2)\nDel ERROR: N: 1 err:13\n");
}

TEST_F(ErrorListTest, TheResetKeyClearsTemporaryWarningsInOnePress) {
  add({ERR_COMM, ERR_TUNE_TIMEOUT, ERR_CMD_UNAVAILABLE});
  EXPECT_EQ(w->alarms.errorFlags, ERR_FLAG_TEMPORARY);
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_TRUE(active().empty());
  EXPECT_EQ(w->alarms.errorFlags, 0);
  EXPECT_EQ(w->core.bandRow, -1);
  EXPECT_TRUE(ring().empty()) << "nothing to tell the amplifier";
  EXPECT_EQ(GPIO_Errori(w), 0) << "with nothing left the key does its normal job";
}

TEST_F(ErrorListTest, TheResetKeyLeavesATemperatureStillHigh) {
  for (int code : {ERR_TEMP1_ALARM, ERR_TEMP2_ALARM, ERR_TEMP1_WARN, ERR_TEMP2_WARN}) {
    // The key leaves the temperature code in the list, so each turn must clear what the one before
    // left.
    VerifyWarningTemporaneiDopoResetBias(w);
    w->alarms.errorFlags = 0;
    AddErrore(w, code);
    w->alarms.errorFlags = 0;  // warnings 23, 24 carry the protection mark
    newErr();
    EXPECT_EQ(GPIO_Errori(w), 0) << code;
    EXPECT_EQ(active(), std::vector<int>{code});
    EXPECT_NE(newErr().find("----------> 2- ERRORI!!\n"), std::string::npos);
  }
  // Another code first: the key resets the protection and clears the list.
  VerifyWarningTemporaneiDopoResetBias(w);
  AddErrore(w, ERR_WEBSOCKET);
  AddErrore(w, ERR_TEMP1_ALARM);
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_TRUE(active().empty());
  EXPECT_EQ(ring(), (std::vector<int>{LIN_PROTECT_OFF, LIN_AMP_BYPASS_ON, LIN_SET_ATTENUATOR}));
}

TEST_F(ErrorListTest, TheKeyActsExactlyWhenItsLabelReadsReset) {
  // The flags a fault set outlive it when it goes by itself (the next
  // status answer without its bit): the press after it is the key's own.
  struct Case {
    const char* what;
    std::vector<int> codes;
    uint8_t flags;
    int acts;
  };
  // The list decides, not the flags: flags with an empty list do nothing, while a temperature
  // beside another error acts even with flags 0. A temperature code alone never makes the key act.
  const Case cases[] = {
      {"a protection fault that went by itself", {}, ERR_FLAG_PROTECTION, 0},
      {"a temporary warning removed elsewhere", {}, ERR_FLAG_TEMPORARY, 0},
      {"nothing", {}, 0, 0},
      {"a warning 23 that set the protection flag", {ERR_TEMP1_WARN}, ERR_FLAG_PROTECTION, 0},
      {"a temperature still high before another error", {ERR_TEMP1_ALARM, ERR_WEBSOCKET}, 0, 1},
      {"a protection fault", {ERR_HIGH_SWR}, ERR_FLAG_PROTECTION, 1},
      {"a temporary warning", {ERR_COMM}, ERR_FLAG_TEMPORARY, 1},
  };
  for (const Case& c : cases) {
    VerifyWarningTemporaneiDopoResetBias(w);
    drain();
    for (int code : c.codes) AddErrore(w, code);
    // Overwrites whatever flags AddErrore set, so each case has exactly the pair of list and flags
    // it names.
    w->alarms.errorFlags = c.flags;
    // Must be asked before the press, because GPIO_Errori changes the list that the label is read
    // from.
    EXPECT_EQ(ResetKeyHasErrors(w), c.acts) << c.what;
    EXPECT_EQ(GPIO_Errori(w), c.acts) << c.what;
    if (!c.acts) {
      EXPECT_EQ(active(), c.codes) << c.what << ": left as it was";
      EXPECT_TRUE(ring().empty()) << c.what << ": nothing sent to the amplifier";
    }
  }
}

TEST_F(ErrorListTest, AProtectionFaultIsResetThroughADrainedBurst) {
  w->amp.statusFlags[1] = 0x02;
  w->amp.statusFlags[2] = 0x00;
  // The burst carries the bypass command that matches this value: 0 gives LIN_AMP_BYPASS_OFF,
  // while the tests that leave it alone get LIN_AMP_BYPASS_ON.
  w->amp.ampBypass = 0;
  add({ERR_HIGH_SWR, ERR_TUNE_SWR});
  newErr();
  EXPECT_EQ(GPIO_Errori(w), 1);
  EXPECT_EQ(ring(), (std::vector<int>{LIN_CLEAR_PROTECTION, LIN_PROTECT_OFF, LIN_AMP_BYPASS_OFF, LIN_SET_ATTENUATOR}));
  // The press only queues the commands and marks the recovery as under way; GestErroreSerial
  // finishes it below.
  EXPECT_EQ(w->amp.cmdQueueDrain, 1);
  EXPECT_EQ(w->amp.recoveryPhase, 1);
  EXPECT_EQ(newErr(),
            "----------> 1- ERRORI!!\n>>> ERRORI: GestErrore\n>>> ERRORI: ResetBiasCmd\n"
            ">>> ERRORI: RESET Protezione AMPL!\n>>> RESTART REMOTE: 0 0 audio 30 30\n>>> END GEST ERRORE!! -1\n");
  // The first status answer after the burst.
  GestErroreSerial(w);
  EXPECT_TRUE(active().empty());
  // Status byte 1 as the trace can hold it: a raw 0x02 garbled the line.
  EXPECT_NE(newErr().find(" -->reset protezione \\x02\n"), std::string::npos);
  EXPECT_EQ(w->alarms.errorFlags & ERR_FLAG_PROTECTION_RESET, ERR_FLAG_PROTECTION_RESET);
  EXPECT_EQ(w->alarms.errorFlags & ERR_FLAG_TEMPORARY, 0);
}

TEST_F(ErrorListTest, AControllerResetResendsTheStartUpBurst) {
  w->amp.statusFlags[2] = 0x80;
  AddErrore(w, ERR_MICRO_RESET);
  AddErrore(w, ERR_PWR_IN);
  GestErrore(w);
  EXPECT_EQ(ExistError(w, ERR_MICRO_RESET), 0);
  std::vector<int> q = ring();
  // Stops the test here if the ring is short, since q[17] and begin() + 18 would otherwise reach
  // past its end.
  ASSERT_GE(q.size(), 18u);
  EXPECT_EQ(q[0], LIN_READ_VERSION) << "the burst first";
  EXPECT_EQ(q[17], LIN_SET_MULTIPLIER);
  // Then the protection reset; the reset bit's burst is the one already
  // waiting, so the ring holds everything.
  EXPECT_EQ(std::vector<int>(q.begin() + 18, q.end()),
            (std::vector<int>{LIN_CLEAR_PROTECTION, LIN_PROTECT_OFF, LIN_AMP_BYPASS_ON, LIN_SET_ATTENUATOR}));
  EXPECT_EQ(root.read("var/log/syslog.log").find("queue full"), std::string::npos);
  EXPECT_NE(root.read("var/log/hfamp.stderr").find("DELETE Err RESET MICRO\n"), std::string::npos);
}

TEST_F(ErrorListTest, ARemoteThreadEndedOnErrorIsRestarted) {
  w->starters.StartThreadAudioWrite = [](Works*) { audioWriteStarts++; };
  w->starters.StartThreadAudioRead = [](Works*) { audioReadStarts++; };
  w->starters.StartThreadCAT = [](Works*) { catStarts++; };
  w->starters.StartZolReadFFT = [](Works*) { fftStarts++; };
  w->setup->EnableCAT = '1';
  GestErroreRemote(w);
  EXPECT_EQ(audioWriteStarts + audioReadStarts + catStarts + fftStarts, 0) << "not probed: nothing";
  // A restart needs both the probe done and the request set. The request is cleared once served.
  w->core.remoteProbed = 1;
  w->remote.remoteRestart = 1;
  newErr();
  GestErroreRemote(w);
  EXPECT_EQ(audioWriteStarts, 1);
  EXPECT_EQ(audioReadStarts, 1);
  EXPECT_EQ(catStarts, 0) << "already on";
  EXPECT_EQ(fftStarts, 1);
  EXPECT_EQ(w->remote.remoteRestart, 0);
  EXPECT_EQ(w->setup->EnableFFT.load(), '1');
  EXPECT_EQ(newErr(),
            ">>> RESTART REMOTE: 1 1 audio 30 30\n>>> RESTART REMOTE!\nstart audio write\nstart audio read\n");
}

TEST_F(ErrorListTest, TheDisplayCopiesUnderTheListsLock) {
  // Adders, removers and a reader at once; the race checker watches.
  std::atomic<bool> go{true};
  std::thread reader([&] {
    while (go) {
      int codes[ERROR_CODES];
      int n = ActiveErrorCodes(w, codes, ERROR_CODES);
      EXPECT_LE(n, ERROR_CODES);
      ErrorEntry e;
      CopyErrorEntry(w, ERR_AMP_FAULT, &e);
    }
  });
  std::thread writer([&] {
    // Adds run through the codes in the same sequence as the removals below, so both threads keep
    // meeting on the same entries.
    for (int i = 0; i < 2000; i++) {
      SetErrorLine2(w, ERR_AMP_FAULT, i % 2 ? "REFL" : "FWD");
      AddErrore(w, i % ERROR_CODES);
    }
  });
  for (int i = 0; i < 2000; i++) DeleteErrore(w, i % ERROR_CODES);
  // The writer is joined before the reader is told to stop, so the reader copies during all the
  // writes.
  writer.join();
  go = false;
  reader.join();
  std::vector<int> a = active();
  std::sort(a.begin(), a.end());
  // std::unique only finds equal neighbours, hence the sort before it.
  EXPECT_EQ(std::unique(a.begin(), a.end()), a.end()) << "no code twice";
}

TEST_F(ErrorListTest, TheResetKeyAndTheLinkNeverLeaveAWarningWithoutItsFlag) {
  // The link adds a temporary warning while the reset key clears them: a
  // warning left in the list with its flag cleared would never be offered
  // to the reset key as a warning again.
  std::atomic<bool> go{true};
  std::atomic<int> broken{0};
  std::thread panel([&] {
    while (go) GPIO_Errori(w);
  });
  // Long enough for the unlocked window to be hit most runs.
  for (uint64_t end = monoMs() + 3000; monoMs() < end && broken == 0;) {
    AddErrore(w, ERR_COMM);
    // The list and its flag are read under one hold of the lock, so a half-finished add or clear
    // cannot be mistaken for a broken pair. The lock is released at the end of each turn, which
    // lets the panel thread in.
    auto lock = LockErrorList(w);
    if (ExistErrorLocked(w, ERR_COMM) && !(w->alarms.errorFlags.load() & ERR_FLAG_TEMPORARY)) broken++;
  }
  go = false;
  panel.join();
  EXPECT_EQ(broken, 0);
}
