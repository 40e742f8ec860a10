/*
 * Drives the station's text commands by placing a word in the shared remoteCmdText and calling
 * dispStat on the test's own thread, then looks for the effect in the station record, the logs and
 * the saved setup. The station lives through a whole test, so the loops set the fields they judge
 * again before every word.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "StationTest.h"
#include "platform/Clock.h"
#include "remote/RemoteCmd.h"
#include "state/Works.h"

namespace {

class RemoteCmd : public StationTest {
 protected:
  void say(const char* word) {
    // strncpy below fills at most REMOTE_CMD_SIZE - 1 bytes, so the zero set here in the last byte
    // ends even an overlong word.
    memset(w->remote.remoteCmdText, 0, REMOTE_CMD_SIZE);
    strncpy(w->remote.remoteCmdText, word, REMOTE_CMD_SIZE - 1);
    dispStat(w);
  }
};

}  // namespace

TEST_F(RemoteCmd, SpectrumWordsAndTheDivider) {
  struct Case {
    const char* word;
    // Words 01 and 02 lift the divider to at least 2 (1, 0 and -3 become 2) but keep a larger one:
    // 5 stays 5.
    int divideBefore;
    char source, enable1600;
    int divideAfter;
  } cases[] = {
      {"RUMOFT00", 4, '0', 'y', 4},
      {"RUMOFT01", 1, '1', '0', 2},
      {"RUMOFT01", 5, '1', '0', 5},
      {"RUMOFT02", 0, '1', '1', 2},
      {"RUMOFT02 and more", -3, '1', '1', 2},
      {"RUMOFT03", 1, 'x', 'y', 1},  // no such resolution: nothing
      {"RUMOFT0", 1, 'x', 'y', 1},
      {"RUMOFD8", 4, 'x', 'y', 8},
      {"RUMOFD12abc", 4, 'x', 'y', 12},
      {"RUMOFD99999999999999", 4, 'x', 'y', INT_MAX},
      // Refused: the USB spectrum's countdown would pass below zero.
      {"RUMOFD", 4, 'x', 'y', 4},
      {"RUMOFD0", 4, 'x', 'y', 4},
      {"RUMOFD-3", 4, 'x', 'y', 4},
      {"RUMOFDx", 4, 'x', 'y', 4},
      {"RUMOAN", 4, 'x', 'y', 4},
      {"RUMOTU0", 4, 'x', 'y', 4},
      {"rumoft01", 1, 'x', 'y', 1},
  };
  for (const Case& c : cases) {
    // No word in the table sets 'x' or 'y', so finding them afterwards shows that the field was
    // left alone.
    w->setup->spectrumSource = 'x';
    w->setup->Enable1600 = 'y';
    w->trx.statusDivide = c.divideBefore;
    say(c.word);
    EXPECT_EQ(w->setup->spectrumSource.load(), c.source) << c.word;
    EXPECT_EQ(w->setup->Enable1600.load(), c.enable1600) << c.word;
    EXPECT_EQ(w->trx.statusDivide, c.divideAfter) << c.word;
  }
  EXPECT_NE(sys().find("RUMOFD refused"), std::string::npos);
  EXPECT_NE(err().find("BUFFER Wsocket : RUMOFD12abc\n"), std::string::npos);
  // Nothing but the bank step is saved.
  EXPECT_FALSE(root.exists("opt/set/setup.txt"));
}

TEST_F(RemoteCmd, BankWordsStepAndWrapAndSave) {
  // Three banks are numbered 0 to 2, so a step from 2 wraps to 0.
  w->config.maxBank = 3;
  struct Case {
    const char* word;
    int before, after;
  } cases[] = {{"RUMOBANK", 0, 1}, {"RUMOBANK", 2, 0}, {"RUMOPA1", 1, 2}, {"RUMOBANKextra", 1, 2},
               {"RUMOPA0", 1, 1},  {"RUMOTU2", 1, 1},  {"RUMOBAN", 1, 1}};
  for (const Case& c : cases) {
    w->config.numBanco = c.before;
    w->core.bandRow = 5;
    say(c.word);
    EXPECT_EQ(w->config.numBanco, c.after) << c.word;
    if (c.after != c.before) {
      EXPECT_EQ(w->core.bandRow, -1) << c.word;
      EXPECT_NE(root.read("opt/set/setup.txt").find("NumBanco: " + std::to_string(c.after) + "\n"), std::string::npos);
    }
  }
  EXPECT_NE(err().find("ChangeBanco\n"), std::string::npos);
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(RemoteCmd, RebootIsNotRunWhenShutdownCutsItsPauseShort) {
  w->setup->EnableGPIO = '0';
  // The wake must come before the word: say returns only after dispStat, so the pause has to find
  // it already raised.
  wakeAll();
  say("RUMORB");
  wakeReset();
  for (const std::string& cmd : root.lines("var/log/commands.log")) EXPECT_EQ(cmd.find("reboot"), std::string::npos);
}
