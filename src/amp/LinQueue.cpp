/*
 * Chooses the link's next command by storing its code in linearProcessStatus, which the link loop
 * acts on in its next turn. Queued codes leave through TakeLinCmd: one after each status answer
 * while no tuning runs, or back to back while cmdQueueDrain is set. A failed exchange repeats
 * lastCmd instead, and retryCount, shared by all these paths, limits how often.
 */
#include "amp/LinQueue.h"

#include <cstdio>

#include "alarms/ErrorList.h"
#include "amp/LinCommands.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "state/Works.h"
#include "tuner/TuneSearch.h"

bool TakeLinCmd(Works* works, int* code) {
  AmpState& amp = works->amp;
  for (;;) {
    int head = amp.cmdQueueHead.load();
    if (head == amp.cmdQueueTail.load()) return false;
    int c = amp.cmdQueue[head].load();
    // Cleared before the head moves on: once the head has passed, the slot is free for a new code,
    // which a later clear would wipe out.
    amp.cmdQueue[head] = 0;
    amp.cmdQueueHead = (head + 1) % CMD_QUEUE_SLOTS;
    if (isLinCommand(c)) {
      *code = c;
      return true;
    }
    // A state or an unused code would stall the link.
    logError("Linear: queued code %d names no command, dropped", c);
  }
}

int CopyQueuedCmds(Works* works, int* out, int max) {
  AmpState& amp = works->amp;
  int n = 0;
  for (int i = amp.cmdQueueHead.load(), tail = amp.cmdQueueTail.load(); i != tail; i = (i + 1) % CMD_QUEUE_SLOTS) {
    // Counting goes on past max, so the result can exceed the number of codes copied.
    if (n < max) out[n] = amp.cmdQueue[i].load();
    n++;
  }
  return n;
}

void NextCmdPriority(Works* works, int next) {
  AmpState& amp = works->amp;
  amp.retryCount = 0;
  if (amp.cmdQueueDrain.load() != 0) {
    int code;
    if (TakeLinCmd(works, &code)) {
      linearProcessStatus = code;
      trace("cmd ext: %d\n", code);
      return;
    }
    // The ring has run empty, which ends the drain; a recovery in phase 1 counts its commands as
    // sent and enters phase 2.
    amp.cmdQueueDrain = 0;
    linearProcessStatus = next;
    if (amp.recoveryPhase.load() == 1) {
      trace(">>> ERRORI: Send All CMD for Error\n");
      amp.recoveryPhase = 2;
    }
    return;
  }
  linearProcessStatus = next;
}

int NextCmdAfterStatus(Works* works) {
  // The status answer ends the exchange of whatever was retried before it,
  // so the next command gets its full four sends.
  works->amp.retryCount = 0;
  TunerState& tuner = works->tuner;
  int pause = 10;
  switch (tuner.tuneState.load()) {
    case 1:
      // State 3 inserts an extra status poll after the tune word, with a 20 ms pause instead of
      // 10, before the next step.
      if (works->amp.swr.load() <= 10.0f) tuner.tuneState = 3;
      TuneTask(works);
      linearProcessStatus = LIN_SET_TUNE;
      break;
    case 2:
      linearProcessStatus = LIN_CLEAR_PROTECTION;
      tuner.tuneState = 1;
      break;
    case 3:
      linearProcessStatus = LIN_POLL_STATUS;
      tuner.tuneState = 1;
      pause += 10;
      break;
    default: {
      int code;
      linearProcessStatus = TakeLinCmd(works, &code) ? code : LIN_READ_FREQ;
      break;
    }
  }
  return pause;
}

void GestRetrayCMD(Works* works) {
  AmpState& amp = works->amp;
  char l1 = amp.lastCmdLetters[0].load();
  char l2 = amp.lastCmdLetters[1].load();
  amp.retryTotal++;
  // The count is 0 at the first failure, so failures one to three resend and the fourth, finding
  // 3, gives up.
  if (amp.retryCount.load() > 2) {
    char line[ERROR_LINE_SIZE];
    snprintf(line, sizeof line, "Err %c%c", l1, l2);
    SetErrorLine2(works, ERR_COMM, line);
    // During the hold-off only the error text is renewed; the error itself is not added again.
    if (works->core.linkErrorTimer.load() == 0) {
      AddErrore(works, ERR_COMM);
      works->core.linkErrorTimer = LIN_ERROR_HOLDOFF_MS;
    }
    trace("---------------------------------------STOP RETRAY!! %c%c (%d, %d) Restart da ST (Timer: %i)\n", l1, l2,
          amp.retryTotal.load(), amp.retryCount.load(), works->core.linkErrorTimer.load());
    amp.retryStops++;
    linearProcessStatus = LIN_POLL_STATUS;
    amp.retryCount = 0;
    return;
  }
  amp.retryCount++;
  linearProcessStatus = amp.lastCmd.load();
  trace("--------------------------------------- ERROR LINEAR: RETRAY %c%c (%d , %d)\n", l1, l2, amp.retryTotal.load(),
        amp.retryCount.load());
}
