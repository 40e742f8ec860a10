// The search's samples and their bookkeeping: the sample being evaluated,
// the best so far, the start of a fine search, the last ten samples, the
// table of coarse candidates and their local-search results, the sorts
// and the table's print-out. The step machine (tuner/TuneSearch.h) moves
// the tuner; this unit only keeps score.
//
// Only the amplifier link thread runs the search. The few calls from other
// threads that end a tune (the tune keys, the supervisor's carrier
// time-out) hold TuneSearchLock() while they read the best sample, and the
// link holds it for each step, so that the two never meet half-way.
#pragma once

#include <cstdint>
#include <mutex>

struct Works;

struct TuneSample {
  float swr;      // 0 without forward power, 100 at most
  float fwd;      // forward power, W
  int32_t l;      // inductor step
  int32_t c;      // capacitor step
  uint32_t word;  // tune word, network included
};

inline constexpr TuneSample TUNE_SAMPLE_EMPTY = {999.0f, 0.0f, 0, 0, 0};
inline constexpr int TUNE_HISTORY = 10;
// Entries 0..17: coarse candidates, one per lowest inductor bit (0..8) and
// network (+9 for CL); 18 + k: the local-search result of candidate k.
inline constexpr int TUNE_TABLE = 36;
inline constexpr int TUNE_CANDIDATES = 18;

extern TuneSample tuneParam;
extern TuneSample miglioretuneParam;
extern TuneSample starttuneParam;
extern TuneSample vTuneParam[TUNE_HISTORY];
extern TuneSample TUNEtableL[TUNE_TABLE];
// Samples since the current phase began; also the time-out counter.
extern int cnttune;
// Samples evaluated since the tune was started (what a tune costs).
extern int tuneSamplesTaken;

std::recursive_mutex& TuneSearchLock();

// Everything empty, tunedSwr 0.
void Clr_vTuneParam(Works* works);
// History empty; the present state becomes the sample, the best and the start.
void Clr_vTuneParam_fast(Works* works);
// The sample becomes the best if it is better (swr above 0), then enters the history.
void CtrlNuovoTune();
// The sample into the history alone (entry 9 dropped).
void PushTuneHistory();
// The sample becomes its coarse candidate if better than the one there.
void TuneTableSearchL();
// Candidates 0..17 by swr, ascending; equal swr keep their order.
void SortTuneTab();
// Results 18..35 by swr, each candidate moving with its result.
void SortTuneTab2();
// The 18 candidate/result pairs on standard error.
void StampaTuneTabL();

// " B " for a CL word, " A " for an LC word (both when both bits are set,
// nothing for neither), as the trace lines mark the network.
const char* TuneNetworkMark(uint32_t word);

// The search's pauses. They hold up the link thread on the station; the
// tuning study and the tests run the search without real time and give
// their own clock here (null restores the real one).
void TuneSleepMs(unsigned ms);
void SetTuneSleeper(void (*sleeper)(unsigned ms));
