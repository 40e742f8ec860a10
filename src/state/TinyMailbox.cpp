#include "state/TinyMailbox.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

// Waits for the mailbox to read 0; false when given up.
bool waitEmpty(Works* works, uint64_t deadline) {
  for (;;) {
    if (works->ui.tinyExtRequest.load() == 0) return true;
    if (works->core.running.load() == 0 || wakeRequested()) return false;
    if (works->ui.gpioRunning.load() == 0 && monoMs() >= deadline) return false;
    sleepMs(1);
  }
}

// Takes the empty mailbox with one compare-and-exchange 0 -> code.
bool post(Works* works, uint8_t code, uint64_t deadline) {
  for (;;) {
    if (!waitEmpty(works, deadline)) return false;
    uint8_t empty = 0;
    if (works->ui.tinyExtRequest.compare_exchange_strong(empty, code)) return true;
  }
}

}  // namespace

int CmandoTinyconAttesaStato(Works* works, uint8_t code) {
  if (works->setup->EnableGPIO.load() != '1') {
    logInfo("CmandoTinyconAttesaStato: no front panel, command %x not sent", code);
    return -1;
  }
  uint64_t deadline = monoMs() + TINY_WAIT_MS;
  bool ok = post(works, code, deadline) && waitEmpty(works, deadline) && post(works, code, deadline) &&
            waitEmpty(works, deadline);
  if (!ok) {
    // Take our code back, if it is still waiting, so that a later start of
    // the front-panel thread does not send a stale command.
    uint8_t mine = code;
    works->ui.tinyExtRequest.compare_exchange_strong(mine, 0);
    logError("CmandoTinyconAttesaStato: front panel not serving, command %x given up", code);
    return -1;
  }
  trace("CmandoTinyconAttesaStato stato: ...%x\n", works->ui.tinyState.load());
  return 0;
}

int TinyPostOnce(Works* works, uint8_t code) {
  if (works->setup->EnableGPIO.load() != '1') {
    logInfo("TinyPostOnce: no front panel, command %x not sent", code);
    return -1;
  }
  if (!post(works, code, monoMs() + TINY_WAIT_MS)) {
    logError("TinyPostOnce: front panel not serving, command %x given up", code);
    return -1;
  }
  return 0;
}
