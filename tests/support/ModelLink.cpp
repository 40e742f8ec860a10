/*
 * Plays the controller's link in one thread against the amplifier model, on a clock that moves
 * only when code adds to it. exchange() lets the controller write a command into a non-blocking
 * pipe, reads it back for the model and feeds the answer to the decoder, which updates works.
 * standBy() and readyForTune() bring both sides to a known state before a test starts its own
 * exchanges.
 */
#include "ModelLink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "amp/Decode.h"
#include "amp/LinCommands.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "state/Works.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneWord.h"

namespace {

// Shared by all ModelLink objects and not reset by the constructor, so only differences of now()
// mean anything.
double g_seconds = 0;
void virtualSleep(unsigned ms) { g_seconds += ms / 1000.0; }

}  // namespace

ModelLink::ModelLink(Works* works, double exchangeSeconds) : works_(works), exchangeSeconds_(exchangeSeconds) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) abort();
  read_ = fds[0];
  works_->amp.linFD = fds[1];
  SetTuneSleeper(virtualSleep);
  linearProcessStatus = LIN_POLL_STATUS;
}

ModelLink::~ModelLink() {
  SetTuneSleeper(nullptr);
  close(read_);
  // Leaves -1 in linFD, so works keeps no number of a closed descriptor.
  close(works_->amp.linFD.exchange(-1));
}

double ModelLink::now() const { return g_seconds; }

void ModelLink::exchange() {
  SendLinearCommand(works_, linearProcessStatus.load());
  char buf[256];
  ssize_t n = read(read_, buf, sizeof buf);
  // Nothing went out: the link moved on to its next state by itself.
  if (n <= 2) return;
  std::string answer = model.answer(std::string(buf + 2, static_cast<size_t>(n - 2)), g_seconds);
  g_seconds += exchangeSeconds_;
  char crc[3];
  snprintf(crc, sizeof crc, "%02X", bench::frameCrc(answer));
  for (char c : std::string(crc) + answer) {
    if (LinearFeedByte(buffer_, c) == FEED_FRAME_OK) {
      int pause = DecodeCatCmd(works_, buffer_.text(), buffer_.textLength());
      buffer_.clear();
      g_seconds += pause / 1000.0;
    }
  }
}

// The model gets these three commands directly; the four exchanges then let works learn the result
// from its answers. The word goes as eight hex digits: 0x1234 becomes 00001234.
void ModelLink::standBy(uint32_t word) {
  model.answer("AB0;", g_seconds);
  model.answer("MP0;", g_seconds);
  char mt[16];
  snprintf(mt, sizeof mt, "MT1%08X;", word);
  model.answer(mt, g_seconds);
  for (int i = 0; i < 4; i++) exchange();
}

void ModelLink::readyForTune(uint32_t hz, uint32_t word) {
  works_->alarms.startupMute = 0;
  works_->amp.kostPwrIn = 150;
  works_->amp.kostForw = 140;
  works_->amp.kostRefl = 100;
  works_->trx.modeWorkIdx = 0;
  works_->tuner.autoTuneMode = 1;
  works_->core.frequency = hz;
  works_->amp.antenna = 0;
  works_->tuner.tuneWord = word;
  ReadTnePar(works_);
  works_->tuner.tunerBypass = 0;
  model.setCounter(hz);
  model.setDrive(0.5);
  standBy(word);
}

double ModelLink::loadSwr() const { return model.trueSwr(); }
