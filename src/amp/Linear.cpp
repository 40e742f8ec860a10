#include "amp/Linear.h"

#include <algorithm>

#include "amp/AnswerFrame.h"
#include "amp/Decode.h"
#include "amp/LinCommands.h"
#include "amp/LinQueue.h"
#include "amp/LinearPort.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

constexpr int PAUSE_AFTER_FAILURE_MS = 20;
// The longest wait in one turn: the loop sees `running` and a restart
// at least this often while an answer is awaited.
constexpr int WAIT_SLICE_MS = 100;

// The link thread's receive side: when the command went out, and the bytes
// read from the port but not yet fed to the answer (a read takes all that
// is waiting; what follows a complete answer belongs to the next exchange,
// as it did when it stayed in the driver).
struct Receiver {
  uint64_t sentAtMs = 0;
  char bytes[LIN_ANSWER_SIZE];
  int at = 0;
  int count = 0;
  // When the bytes of the last read came, and when the last answer (or
  // failed frame) was complete: the pause after it runs from there.
  uint64_t readUs = 0;
  uint64_t arrivedUs = 0;
};

// A turn's pause: ms, from fromUs (monoUs) or, when that is 0, from now.
struct Pause {
  int ms = 0;
  uint64_t fromUs = 0;
};

// Feeds the bytes read so far until an answer is complete or fails.
Pause feed(Works* works, AnswerBuffer& answer, Receiver& rx) {
  while (rx.at < rx.count) {
    switch (LinearFeedByte(answer, rx.bytes[rx.at++])) {
      case FEED_FRAME_OK:
        linearProcessStatus = LIN_DECODE_ANSWER;
        rx.arrivedUs = rx.readUs;
        return {};
      case FEED_CRC_ERROR:
        // A corrupted answer is no answer: the same retry rule as silence,
        // so a link whose every answer fails is reported lost.
        GestRetrayCMD(works);
        return {PAUSE_AFTER_FAILURE_MS, rx.readUs};
      default:
        break;
    }
  }
  return {};
}

Pause receive(Works* works, AnswerBuffer& answer, Receiver& rx) {
  if (rx.at < rx.count) return feed(works, answer, rx);
  uint64_t waited = monoMs() - rx.sentAtMs;
  counterrortimeout = static_cast<int32_t>(std::min<uint64_t>(waited, LIN_TIMEOUT_MS));
  if (waited >= static_cast<uint64_t>(LIN_TIMEOUT_MS)) {
    GestRetrayCMD(works);
    return {};
  }
  int slice = static_cast<int>(std::min<uint64_t>(LIN_TIMEOUT_MS - waited, WAIT_SLICE_MS));
  int fd = works->amp.linFD.load();
  if (fd < 0) return {slice};
  if (waitReadable(fd, slice) != 1) return {};
  int pending = serialPending(fd);
  // Readable without a byte (a hung-up line): poll as the driver allows.
  if (pending <= 0) return {1};
  ssize_t n = serialRead(fd, rx.bytes, static_cast<size_t>(std::min<int>(pending, sizeof rx.bytes)));
  if (n <= 0) {
    logError("timeout %d", static_cast<int>(n));
    GestRetrayCMD(works);
    return {PAUSE_AFTER_FAILURE_MS};
  }
  rx.readUs = monoUs();
  rx.at = 0;
  rx.count = static_cast<int>(n);
  return feed(works, answer, rx);
}

// One turn of the link in its current state: send, receive what arrived
// (or wait for it, at most one slice), decode, or idle. Returns the pause
// to take after it. The pause after an answer runs from the answer's
// arrival, so that decoding it is not added to it.
Pause LinearStep(Works* works, AnswerBuffer& answer, Receiver& rx) {
  int state = linearProcessStatus.load();
  switch (state) {
    case LIN_IDLE:
      // The controller is held in reset; another program may use the port.
      return {1000};
    case LIN_WAIT_ANSWER:
      return receive(works, answer, rx);
    case LIN_DECODE_ANSWER: {
      int pause = DecodeCatCmd(works, answer.text(), answer.textLength());
      answer.clear();
      return {pause, rx.arrivedUs};
    }
    default:
      SendLinearCommand(works, state);
      rx.sentAtMs = monoMs();
      return {};
  }
}

}  // namespace

void Linear(Works* works) {
  AmpState& amp = works->amp;
  amp.linRunning = 1;
  linearProcessStatus = LIN_POLL_STATUS;
  counterrortimeout = 0;
  OpenLinear(works);
  AnswerBuffer answer;
  Receiver rx;
  // The pauses between exchanges are the link's timing.
  preciseTimers();
  while (works->core.running.load() != 0 && amp.linStop.load() == 0) {
    amp.linBeats++;
    Pause pause = LinearStep(works, answer, rx);
    if (pause.ms <= 0) continue;
    if (pause.fromUs != 0)
      sleepUntilUs(pause.fromUs + static_cast<uint64_t>(pause.ms) * 1000u);
    else
      sleepMs(static_cast<unsigned>(pause.ms));
  }
  // Whoever starts the link next opens the port anew.
  int fd = amp.linFD.exchange(-1);
  serialClose(fd);
  amp.linRunning = 0;
}
