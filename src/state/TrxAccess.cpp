/*
 * Takes a snapshot of the shared parameters under a briefly tried lock.
 */
#include "state/TrxAccess.h"

#include <cstring>

#include "platform/Clock.h"
#include "state/Works.h"

bool tryLockTen(std::mutex& m) {
  for (int i = 0; i < 10; i++) {
    // On true the caller owns the mutex and must unlock it.
    if (m.try_lock()) return true;
    sleepMs(1);
  }
  return false;
}

int getParameters(TrxParams* destination, Works* works) {
  if (!tryLockTen(*works->paramLock)) return -1;
  memcpy(destination, works->trxParams, sizeof(TrxParams));
  works->paramLock->unlock();
  return 0;
}
