/*
 * Appends command codes to a fixed ring and counts those waiting; equal head and tail mean empty,
 * so one slot stays unused.
 */
#include "state/CmdRing.h"

#include "platform/Log.h"
#include "state/Works.h"

int IncPNTIn_CMDLinear(int code, Works* works) {
  AmpState& amp = works->amp;
  std::lock_guard<std::mutex> lock(amp.cmdQueueLock);
  int tail = amp.cmdQueueTail.load();
  int next = (tail + 1) % CMD_QUEUE_SLOTS;
  if (next == amp.cmdQueueHead.load()) {
    logError("Linear queue full: command %d dropped", code);
    return -1;
  }
  amp.cmdQueue[tail].store(code);
  amp.cmdQueueTail.store(next);
  return 0;
}

int CmdQueuePending(Works* works) {
  int head = works->amp.cmdQueueHead.load();
  int tail = works->amp.cmdQueueTail.load();
  // Adding the slot count keeps a wrapped difference positive: head 28, tail 2 gives (2 - 28 + 30)
  // % 30 = 4.
  return (tail - head + CMD_QUEUE_SLOTS) % CMD_QUEUE_SLOTS;
}
