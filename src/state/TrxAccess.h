// Access to the transceiver parameter record and the spectrum buffers,
// both guarded by paramLock.
#pragma once

#include <mutex>

#include "state/TrxState.h"

struct Works;

// paramLock and sendLock are taken with at most ten non-blocking tries
// 1 ms apart; after that the caller drops its frame or update.
bool tryLockTen(std::mutex& m);

// Copies the parameter record into destination. Returns 0, or -1 when the
// lock could not be had (destination untouched).
int getParameters(TrxParams* destination, Works* works);
