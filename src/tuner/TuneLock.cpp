/*
 * Guards the tune word with a spin flag that is not recursive: a thread taking it twice waits
 * forever.
 */
#include "tuner/TuneLock.h"

#include "platform/Clock.h"
#include "state/Works.h"

void WaitSemaforoTuneval(Works* works) {
  while (works->tuner.tuneLock.test_and_set(std::memory_order_acquire)) sleepUs(1);
}

void StopSemaforoTuneval(Works* works) { works->tuner.tuneLock.clear(std::memory_order_release); }
