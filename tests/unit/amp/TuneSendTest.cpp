// LIN_SET_TUNE goes out under the tune-word busy flag: the word sent and
// the bypass flag derived from it are one copy.
#include <poll.h>

#include <thread>

#include "AmpFixture.h"
#include "amp/LinCommands.h"
#include "state/AmpCodes.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneWord.h"

TEST_F(AmpTest, TuneWordIsSentUnderTheBusyFlagFromOneCopy) {
  w->tuner.tuneWord = 0x0080BC18;  // CL, in line
  w->tuner.tunerBypass = 0;
  WaitSemaforoTuneval(w);
  std::thread link([&] { SendLinearCommand(w, LIN_SET_TUNE); });
  // While another holder changes the word, nothing goes out.
  pollfd p{wireRead, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0);
  w->tuner.tuneWord = TUNE_WORD_BYPASS;
  StopSemaforoTuneval(w);
  link.join();
  std::string out = sent();
  EXPECT_EQ(out.substr(2), "MT100010000;");
  EXPECT_EQ(w->tuner.tunerBypass.load(), 1);
  EXPECT_EQ(w->tuner.tuneLock.load(), 0);
  EXPECT_EQ(w->amp.lastCmd.load(), LIN_SET_TUNE);
}
