/*
 * Keeps the score of a search in globals shared with the step machine. The sample in tuneParam is
 * weighed against miglioretuneParam and, in the coarse phase, also filed in TUNEtableL by inductor
 * bit and network. The candidates are then sorted, the step machine stores local results 18
 * entries further on, and a second sort ranks the pairs by result. Clr_vTuneParam has to run
 * before the coarse phase, Clr_vTuneParam_fast before each local or fine search.
 */
#include "tuner/TuneSamples.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/Works.h"
#include "tuner/TuneWord.h"

TuneSample tuneParam = TUNE_SAMPLE_EMPTY;
TuneSample miglioretuneParam = TUNE_SAMPLE_EMPTY;
TuneSample starttuneParam = TUNE_SAMPLE_EMPTY;
TuneSample vTuneParam[TUNE_HISTORY] = {TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY,
                                       TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY,
                                       TUNE_SAMPLE_EMPTY, TUNE_SAMPLE_EMPTY};
// Starts zeroed, not empty: until Clr_vTuneParam sets the entries to 999, no swr is low enough to
// enter.
TuneSample TUNEtableL[TUNE_TABLE];
int cnttune = 0;
int tuneSamplesTaken = 0;

namespace {

std::atomic<void (*)(unsigned)> g_sleeper{nullptr};

TuneSample presentSample(Works* works) {
  return {works->amp.swr.load(), works->amp.powerFwd.load(), works->tuner.tuneL.load(), works->tuner.tuneC.load(),
          works->tuner.tuneWord.load()};
}

// The lowest set bit of l (l = 0 counts as bit 0); 9 or more when none of
// the nine is set.
int lowestBit(int l) {
  if (l == 0) return 0;
  int bit = 0;
  while (bit < 32 && ((l >> bit) & 1) == 0) bit++;
  return bit;
}

void bubble(int first, bool withCandidates) {
  for (int i = 0; i < TUNE_CANDIDATES; i++) {
    for (int j = 0; j <= 16 - i; j++) {
      TuneSample& a = TUNEtableL[first + j];
      TuneSample& b = TUNEtableL[first + j + 1];
      // Strictly greater, so equal entries never swap; empty ones (999) sink to the end.
      if (a.swr > b.swr) {
        std::swap(a, b);
        if (withCandidates) std::swap(TUNEtableL[j], TUNEtableL[j + 1]);
      }
    }
  }
}

}  // namespace

std::recursive_mutex& TuneSearchLock() {
  // Recursive, so that a thread already holding it, as TuneTask does during a step, can take it
  // again.
  static std::recursive_mutex lock;
  return lock;
}

const char* TuneNetworkMark(uint32_t word) {
  bool cl = (word & TUNE_MODE_CL) != 0;
  bool lc = (word & TUNE_MODE_LC) != 0;
  if (cl && lc) return " B  A ";
  if (cl) return " B ";
  if (lc) return " A ";
  return "";
}

void Clr_vTuneParam(Works* works) {
  tuneParam = TUNE_SAMPLE_EMPTY;
  miglioretuneParam = TUNE_SAMPLE_EMPTY;
  for (TuneSample& s : vTuneParam) s = TUNE_SAMPLE_EMPTY;
  for (TuneSample& s : TUNEtableL) s = TUNE_SAMPLE_EMPTY;
  works->tuner.tunedSwr = 0.0f;
  trace("TUNE CLEAR\n");
}

// Leaves TUNEtableL alone, since it runs between the local searches, whose candidates and results
// must survive.
void Clr_vTuneParam_fast(Works* works) {
  trace("TUNE CLEAR\n");
  for (TuneSample& s : vTuneParam) s = TUNE_SAMPLE_EMPTY;
  tuneParam = presentSample(works);
  miglioretuneParam = tuneParam;
  starttuneParam = tuneParam;
  trace("START : SWRstart %05.2f \n", tuneParam.swr);
}

void CtrlNuovoTune() {
  // An swr of 0 is a sample without forward power and would otherwise beat every real one.
  if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
    miglioretuneParam = tuneParam;
    trace("Migliore: SWR %05.2f (L%i C%i) \n", tuneParam.swr, tuneParam.l, tuneParam.c);
  }
  PushTuneHistory();
}

void PushTuneHistory() {
  // Runs from the oldest down; upwards, entry 0 would be copied into all the others.
  for (int i = TUNE_HISTORY - 1; i > 0; i--) vTuneParam[i] = vTuneParam[i - 1];
  vTuneParam[0] = tuneParam;
}

void TuneTableSearchL() {
  int bit = lowestBit(tuneParam.l);
  if (bit > 8) return;
  // L 4 has lowest bit 2: entry 2 for LC, 11 for CL. L 0 shares entry 0 with odd L.
  int entry = bit + ((tuneParam.word & TUNE_MODE_CL) ? 9 : 0);
  if (tuneParam.swr > 0 && tuneParam.swr < TUNEtableL[entry].swr) {
    TUNEtableL[entry] = tuneParam;
    trace("\n Insert TuneTable Course %i: SWR %05.2f (L%i C%i)", entry, tuneParam.swr, tuneParam.l, tuneParam.c);
  }
}

// Moves candidates without their results, so it belongs before the first local search.
void SortTuneTab() { bubble(0, false); }

void SortTuneTab2() { bubble(TUNE_CANDIDATES, true); }

void StampaTuneTabL() {
  for (int i = 0; i < TUNE_CANDIDATES; i++) {
    const TuneSample& c = TUNEtableL[i];
    const TuneSample& r = TUNEtableL[TUNE_CANDIDATES + i];
    // One pair per line, so the table reads as a table.
    trace("TUNEtab C %02i) SWR %05.2f FRW %05.2f L%4d C%4d T %08x %s   ->Fine: SWR %05.2f FRW %05.2f L%4d C%4d T "
          "%08x %s\n",
          i, c.swr, c.fwd, c.l, c.c, c.word, TuneNetworkMark(c.word), r.swr, r.fwd, r.l, r.c, r.word,
          TuneNetworkMark(r.word));
  }
}

void TuneSleepMs(unsigned ms) {
  // Loaded once, so a change between the test and the call cannot make it null.
  void (*sleeper)(unsigned) = g_sleeper.load();
  if (sleeper != nullptr)
    sleeper(ms);
  else
    sleepMs(ms);
}

void SetTuneSleeper(void (*sleeper)(unsigned ms)) { g_sleeper.store(sleeper); }
