// The antenna tuner: tune state, the tune word and its parts, the tune
// memories of the loaded bank, tune settings.
#pragma once

#include "state/Types.h"

inline constexpr int TUNE_MEM_ANTENNAS = 3;
inline constexpr int TUNE_MEM_SLOTS = 5000;

// One tune memory slot.
struct TuneMemEntry {
  uint8_t valid;  // 0 empty; non-zero stored
  uint8_t mode;   // network: 1 CL, 2 LC, 3 bypass, 0 none
  int16_t l;      // inductor step 0..511
  int16_t c;      // capacitor step 0..511
  // The SWR read with the setting when the search that stored it knows
  // it, in hundredths; 0 unknown (the complete procedure, a manual save).
  uint16_t swr = 0;
};

struct TunerState {
  ai32 autoTuneMode{0};
  au8 tuneFlags{0};
  au8 tuValue{0};
  au8 tuneState{0};
  ai32 tuneStep{0};
  // 1 while the tuner is bypassed.
  au8 tunerBypass{0};

  // The tune word and its capacitor step, inductor step and network mode,
  // kept in step with it by ReadTnePar.
  au32 tuneWord{0};
  ai32 tuneC{0};
  ai32 tuneL{0};
  af32 tunedSwr{0};
  // The search's wait and candidate counter, and the steps left in the
  // current C and L direction.
  ai32 tuneWaitCount{0};
  ai32 fineCSteps{0};
  ai32 fineLSteps{0};
  au8 tuneMode{0};
  // The tune-word busy flag, 1 = held; taken with an atomic exchange
  // (tuner/TuneLock.h).
  au8 tuneLock{0};

  // Tune memories of the loaded bank, one table per antenna. The link
  // thread (recall, store after a tune), the front panel (manual save,
  // bank change) and the supervisor (band logic) all reach them, so every
  // access goes through tuner/TuneMemory.h under tuneMemLock.
  std::mutex tuneMemLock;
  TuneMemEntry tuneMem[TUNE_MEM_ANTENNAS][TUNE_MEM_SLOTS] = {};

  // Tune settings mirrored from setup.txt.
  af32 swrEscAutoTune{0};
  ai32 autoTuneMaxCicli{0};
  ai32 tuneEnabled{0};

  au8 keyTuneRequest{0};
  au8 keyTuneHold{0};
  au8 tuneFineRequest{0};
  // The search the TUNE key runs (config/TuneProcedure.h): 0 the complete
  // procedure, 1 the wide search, 2 the model search.
  au8 tuneProcedure{0};

  // What the running tune has done, for the panel and the console
  // (tuner/TuneProgress.h): the search ('C' complete, 'F' fine, 'W'
  // wide, 'M' model), samples taken, the last sample's SWR, L, C and network, and
  // the best SWR so far (0 before any). Written by the tune's start and by
  // the link thread after each sample.
  au8 progressProcedure{0};
  ai32 progressSamples{0};
  af32 progressSwr{0};
  af32 progressBest{0};
  ai32 progressL{0};
  ai32 progressC{0};
  au8 progressMode{0};
  // The tune's span (monotonic ms; end 0 while it runs), how it ended
  // (0 not yet, 1 with its result applied, 2 stopped) and the SWR trips
  // counted before it began: after the end the values above are the
  // setting the tune left, kept until the next tune starts.
  std::atomic<uint64_t> progressStartMs{0};
  std::atomic<uint64_t> progressEndMs{0};
  au8 progressEnded{0};
  au32 progressTripBase{0};
  au32 progressTrips{0};  // at the end: the trips during the tune
};
