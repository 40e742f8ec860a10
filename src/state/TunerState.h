// The antenna tuner: tune state, the tune word and its parts, tune settings.
#pragma once

#include "state/Types.h"

struct TunerState {
  ai32 autoTuneMode{0};
  au8 tuneFlags{0};
  au8 tuValue{0};
  au8 tuneState{0};
  ai32 tuneStep{0};
  au8 tunerBypass{0};

  au32 tuneWord{0};
  ai32 tuneC{0};
  ai32 tuneL{0};
  af32 tunedSwr{0};
  ai32 tuneMode{0};
  // The tune-word busy flag: an atomic test-and-set.
  std::atomic_flag tuneLock = ATOMIC_FLAG_INIT;

  // Tune settings mirrored from setup.txt.
  af32 swrEscAutoTune{0};
  ai32 autoTuneMaxCicli{0};
  ai32 tuneEnabled{0};

  au8 keyTuneRequest{0};
  au8 keyTuneHold{0};
  au8 tuneFineRequest{0};
};
