#include "amp/Linear.h"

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

int receive(Works* works, AnswerBuffer& answer) {
  int fd = works->amp.linFD.load();
  int pending = fd >= 0 ? serialPending(fd) : -1;
  if (pending <= 0) {
    // The time-out advances in known 1 ms steps.
    if (++counterrortimeout > LIN_TIMEOUT_POLLS - 1) GestRetrayCMD(works);
    return 1;
  }
  char c;
  ssize_t n = serialRead(fd, &c, 1);
  if (n != 1) {
    logError("timeout %d", static_cast<int>(n));
    GestRetrayCMD(works);
    return PAUSE_AFTER_FAILURE_MS;
  }
  switch (LinearFeedByte(answer, c)) {
    case FEED_FRAME_OK:
      linearProcessStatus = LIN_DECODE_ANSWER;
      return 0;
    case FEED_CRC_ERROR:
      NextCmdPriority(works, LIN_POLL_STATUS);
      return PAUSE_AFTER_FAILURE_MS;
    default:
      return 0;
  }
}

// One turn of the link in its current state: send, receive one byte (or
// poll once), decode, or idle. Returns the pause (ms) to take after it.
int LinearStep(Works* works, AnswerBuffer& answer) {
  int state = linearProcessStatus.load();
  switch (state) {
    case LIN_IDLE:
      // The controller is held in reset; another program may use the port.
      return 1000;
    case LIN_WAIT_ANSWER:
      return receive(works, answer);
    case LIN_DECODE_ANSWER: {
      int pause = DecodeCatCmd(works, answer.text(), answer.textLength());
      answer.clear();
      return pause;
    }
    default:
      SendLinearCommand(works, state);
      return 0;
  }
}

}  // namespace

void Linear(Works* works) {
  AmpState& amp = works->amp;
  const int generation = amp.linGeneration.load();
  amp.linRunning = 1;
  linearProcessStatus = LIN_POLL_STATUS;
  counterrortimeout = 0;
  OpenLinear(works);
  AnswerBuffer answer;
  while (works->core.running.load() != 0 && amp.linGeneration.load() == generation) {
    amp.linBeats++;
    int pause = LinearStep(works, answer);
    if (pause > 0) sleepMs(static_cast<unsigned>(pause));
  }
  // Whoever starts the link next opens the port anew.
  int fd = amp.linFD.exchange(-1);
  serialClose(fd);
  amp.linRunning = 0;
}
