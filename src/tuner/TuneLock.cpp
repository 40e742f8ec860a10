#include "tuner/TuneLock.h"

#include "platform/Clock.h"
#include "state/Works.h"

void WaitSemaforoTuneval(Works* works) {
  // The exchange both tests and sets: whoever gets back 0 holds the flag.
  while (works->tuner.tuneLock.exchange(1) == 1) sleepUs(1);
}

void StopSemaforoTuneval(Works* works) { works->tuner.tuneLock.store(0); }
