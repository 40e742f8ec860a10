/*
 * Moves the tuner by hand: the new setting is worked out and applied under the tune lock, and the
 * tune word is queued only after the lock is released.
 */
#include "tuner/ManualTune.h"

#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneWord.h"

namespace {

using Apply = void (*)(Works*, int);

// Reading, checking and writing under one hold keeps two steps from starting at the same value. At
// 511, a step up gives 512, so nothing is applied or sent.
void step(Works* works, ai32& field, int delta, Apply apply) {
  bool changed = false;
  {
    TuneLockHold hold(works);
    int v = field.load() + delta;
    if (v >= 0 && v <= TUNE_STEP_MAX) {
      field = v;
      apply(works, v);
      changed = true;
    }
  }
  if (changed) IncPNTIn_CMDLinear(LIN_SET_TUNE, works);
}

}  // namespace

void ManualCDown(Works* works) { step(works, works->tuner.tuneC, -1, SetC); }
void ManualCUp(Works* works) { step(works, works->tuner.tuneC, 1, SetC); }
void ManualLDown(Works* works) { step(works, works->tuner.tuneL, -1, SetI); }
void ManualLUp(Works* works) { step(works, works->tuner.tuneL, 1, SetI); }

void ManualModeStep(Works* works) {
  if (works->tuner.tuneState.load() != 0) return;
  {
    TuneLockHold hold(works);
    // Mode 3 gives 4, which wraps to 1.
    int mode = works->tuner.tuneMode.load() + 1;
    SetMode(works, mode > 3 ? 1 : mode);
  }
  IncPNTIn_CMDLinear(LIN_SET_TUNE, works);
}
