#include "tuner/WideSearch.h"

#include "platform/Log.h"
#include "state/Works.h"
#include "tuner/TuneEnd.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneSearch.h"
#include "tuner/TuneWord.h"
#include "tuner/WidePlan.h"

namespace {

constexpr uint8_t MSG_WAITING_FOR_TUNE = 0x80;

// Only the link thread runs the search.
WidePlan& plan() {
  static WidePlan p;
  return p;
}

void next(Works* works, int step) { works->tuner.tuneStep = step; }

// The tuner on a point of the plan: network, C and L, under the busy flag.
void setPoint(Works* works, const TunePoint& p) {
  TuneLockHold hold(works);
  uint32_t word = works->tuner.tuneWord.load() & ~TUNE_MODE_MASK;
  word |= p.mode == 1 ? TUNE_MODE_CL : TUNE_MODE_LC;
  works->tuner.tuneWord = TuneWordWithL(TuneWordWithC(word, p.c), p.l);
  works->tuner.tuneC = p.c;
  works->tuner.tuneL = p.l;
}

// The stored setting of the current frequency's slot (or the nearest
// stored slot of its segment, as a recall would load it); false when none
// applies or it is a bypass.
bool storedPoint(Works* works, TunePoint* out) {
  int first = 0, end = 0;
  int slot = AtuIdxSearch(works->core.frequency.load(), nullptr, nullptr, &first, &end);
  int antenna = works->amp.antenna.load();
  TuneMemEntry e = LoadTuneValFromTabRam(works, slot, antenna);
  if (e.valid == 0) {
    int k = SearchBestTune(works, slot, first, end, antenna);
    if (k < 0) return false;
    e = LoadTuneValFromTabRam(works, k, antenna);
  }
  if (e.valid == 0 || (e.mode != 1 && e.mode != 2)) return false;
  *out = {e.mode, e.c, e.l};
  return true;
}

void begin(Works* works) {
  works->ui.operatorMsgFlags.fetch_and(static_cast<uint8_t>(~MSG_WAITING_FOR_TUNE));
  cnttune = 0;
  TunePoint stored;
  bool have = storedPoint(works, &stored);
  plan().start(works->core.frequency.load(), have ? &stored : nullptr, works->tuner.swrEscAutoTune.load());
  if (have)
    trace("----> W from memory L%4d C%4d %s\n", stored.l, stored.c, stored.mode == 1 ? " B " : " A ");
  else
    trace("----> W\n");
  TunePoint first;
  if (!plan().next(&first)) {
    next(works, WIDE_STEP_LAST);
    return;
  }
  setPoint(works, first);
  next(works, 604);
}

void sample(Works* works) {
  if (TuneStepWide(works)) return;
  // The transceiver stopped transmitting (work mode 1): the tune is over.
  if (works->tuner.tuneState.load() == 0) return;
  // The search ends on the plan's best. Where every reading so far tripped,
  // that is the tuner nearest rest, not merely the first word tried (the
  // slot's memory may be another load's).
  if (plan().reading(tuneParam.swr) && tuneParam.swr > 0.01f) miglioretuneParam = tuneParam;
  TunePoint p;
  if (plan().next(&p)) {
    setPoint(works, p);
    return;
  }
  TuneEnd(works);
  trace("------------ END WIDE SEARCH %i) L%4d C%4d T %08x:\n ", plan().measured(), miglioretuneParam.l,
        miglioretuneParam.c, miglioretuneParam.word);
  next(works, WIDE_STEP_LAST);
}

}  // namespace

void WideSearchStep(Works* works) {
  switch (works->tuner.tuneStep.load()) {
    case 600:
      works->tuner.tuneWaitCount = 0;
      Clr_vTuneParam(works);
      trace("--------------------  start wide search\n");
      next(works, 601);
      break;
    case 601:
      WaitTune1(works);
      break;
    case 602:
      WaitTune2(works);
      break;
    case 603:
      begin(works);
      break;
    case 604:
      sample(works);
      break;
    case 605:
      // The best went out after the last sample; stored if it is 6.0 or less.
      EscAutoTune(works, 1);
      break;
    default:
      break;
  }
}
