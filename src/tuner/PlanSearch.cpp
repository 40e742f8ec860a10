#include "tuner/PlanSearch.h"

#include <cmath>

#include "platform/Log.h"
#include "state/Works.h"
#include "tuner/ModelPlan.h"
#include "tuner/TuneEnd.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneSearch.h"
#include "tuner/TuneWord.h"
#include "tuner/WidePlan.h"

namespace {

constexpr uint8_t MSG_WAITING_FOR_TUNE = 0x80;
// A stored setting still reads as it did within this much SWR, plus this
// share of its mismatch (noise grows with it).
constexpr float MEMORY_MARGIN = 0.1f;
constexpr float MEMORY_MARGIN_SHARE = 0.05f;

// What tells the two searches apart.
struct PlanKind {
  int first;
  const char* name;   // in the trace: "wide", "model"
  const char* upper;  // "WIDE", "MODEL"
  const char* mark;   // the first point's trace: "W", "M"
  TunePlan& (*plan)();
  int (*evaluate)(Works* works);
};

// Only the link thread runs the searches.
TunePlan& widePlan() {
  static WidePlan p;
  return p;
}

TunePlan& modelPlan() {
  static ModelPlan p;
  return p;
}

const PlanKind WIDE = {WIDE_STEP_FIRST, "wide", "WIDE", "W", widePlan, TuneStepWide};
const PlanKind MODEL = {MODEL_STEP_FIRST, "model", "MODEL", "M", modelPlan, TuneStepModel};

// The tune memory's look at the start: the stored setting, the SWR stored
// with it (0 unknown), and its readings so far.
struct MemoryCheck {
  bool active = false;
  TunePoint point{};
  float storedSwr = 0;
  int readings = 0;
  float first = 0;
};
MemoryCheck memory;

void next(Works* works, int step) { works->tuner.tuneStep = step; }

uint32_t wordOf(const TunePoint& p) {
  uint32_t word = p.mode == 1 ? TUNE_MODE_CL : TUNE_MODE_LC;
  return TuneWordWithL(TuneWordWithC(word, p.c), p.l);
}

// The tuner on a point of the plan: network, C and L, under the busy flag.
void setPoint(Works* works, const TunePoint& p) {
  TuneLockHold hold(works);
  uint32_t word = works->tuner.tuneWord.load() & ~(TUNE_MODE_MASK | TUNE_C_MASK | TUNE_L_MASK);
  works->tuner.tuneWord = word | wordOf(p);
  works->tuner.tuneC = p.c;
  works->tuner.tuneL = p.l;
}

// The stored setting of the current frequency's slot (or the nearest
// stored slot of its segment, as a recall would load it); false when none
// applies or it is a bypass.
bool storedPoint(Works* works, TunePoint* out, float* swr) {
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
  *swr = e.swr / 100.0f;
  return true;
}

// A reading of the stored setting that says the load is as it was.
bool asStored(Works* works, float swr) {
  if (!(swr > 0.01f)) return false;
  float target = works->tuner.swrEscAutoTune.load();
  if (target > 1.0f && swr < target) return true;
  float stored = memory.storedSwr;
  // Either way: a reading better than the stored one says the load has
  // changed as much as a worse one.
  return stored >= 1.0f && std::fabs(swr - stored) <= MEMORY_MARGIN + MEMORY_MARGIN_SHARE * (stored - 1.0f);
}

// The plan's best into the best sample, where it has moved (a reading
// without forward power never moves it).
void takeBest(const TunePlan& plan) {
  TunePoint b = plan.best();
  uint32_t word = (tuneParam.word & ~(TUNE_MODE_MASK | TUNE_C_MASK | TUNE_L_MASK)) | wordOf(b);
  if (!(tuneParam.swr > 0.01f) || plan.bestSwr() >= 999.0f) return;
  if (plan.bestSwr() == miglioretuneParam.swr && word == miglioretuneParam.word) return;
  miglioretuneParam = {plan.bestSwr(), tuneParam.fwd, b.l, b.c, word};
}

void finish(Works* works, const PlanKind& kind, int measured) {
  TuneEnd(works);
  trace("------------ END %s SEARCH %i) L%4d C%4d T %08x:\n ", kind.upper, measured, miglioretuneParam.l,
        miglioretuneParam.c, miglioretuneParam.word);
  next(works, kind.first + 5);
}

// The plan's start, and its first point on the tuner.
void startPlan(Works* works, const PlanKind& kind, const TunePoint* stored) {
  TunePlan& plan = kind.plan();
  plan.start(works->core.frequency.load(), stored, works->tuner.swrEscAutoTune.load());
  TunePoint first;
  if (!plan.next(&first)) {
    finish(works, kind, plan.measured());
    return;
  }
  // The memory's reading is the plan's too, where it asks for that point first.
  if (memory.first > 0.01f && stored != nullptr && first.mode == stored->mode && first.c == stored->c &&
      first.l == stored->l) {
    plan.reading(memory.first);
    takeBest(plan);
    if (!plan.next(&first)) {
      finish(works, kind, plan.measured());
      return;
    }
  }
  setPoint(works, first);
}

void begin(Works* works, const PlanKind& kind) {
  works->ui.operatorMsgFlags.fetch_and(static_cast<uint8_t>(~MSG_WAITING_FOR_TUNE));
  cnttune = 0;
  TunePoint stored;
  float storedSwr = 0;
  bool have = storedPoint(works, &stored, &storedSwr);
  memory = MemoryCheck{};
  if (have && storedSwr >= 1.0f)
    trace("----> %s from memory L%4d C%4d %s SWR %05.2f\n", kind.mark, stored.l, stored.c,
          stored.mode == 1 ? " B " : " A ", storedSwr);
  else if (have)
    trace("----> %s from memory L%4d C%4d %s\n", kind.mark, stored.l, stored.c, stored.mode == 1 ? " B " : " A ");
  else
    trace("----> %s\n", kind.mark);
  next(works, kind.first + 4);
  if (have && (storedSwr >= 1.0f || works->tuner.swrEscAutoTune.load() > 1.0f)) {
    // The memory first: it may end the tune at once.
    memory = {true, stored, storedSwr, 0, 0};
    setPoint(works, stored);
    return;
  }
  startPlan(works, kind, have ? &stored : nullptr);
}

// A sample of the memory's look: twice as stored ends the tune there, a
// reading without forward power is read again, anything else hands over
// to the plan.
void memorySample(Works* works, const PlanKind& kind) {
  float swr = tuneParam.swr;
  memory.readings++;
  if (asStored(works, swr)) {
    if (memory.readings == 1 || !(memory.first > 0.01f)) {
      memory.first = swr;
      return;
    }
    // Read twice as stored: ended, on their mean.
    miglioretuneParam = tuneParam;
    miglioretuneParam.swr = (memory.first + swr) / 2;
    memory.active = false;
    trace("----> %s memory as stored: SWR %05.2f\n", kind.mark, miglioretuneParam.swr);
    finish(works, kind, memory.readings);
    return;
  }
  if (!(swr > 0.01f) && memory.readings < 3) return;
  memory.active = false;
  memory.first = swr;
  TunePoint stored = memory.point;
  startPlan(works, kind, &stored);
}

void sample(Works* works, const PlanKind& kind) {
  if (kind.evaluate(works)) return;
  // The transceiver stopped transmitting (work mode 1): the tune is over.
  if (works->tuner.tuneState.load() == 0) return;
  if (memory.active) {
    memorySample(works, kind);
    return;
  }
  TunePlan& plan = kind.plan();
  // The search ends on the plan's best. Where every reading so far tripped,
  // that is the tuner nearest rest, not merely the first word tried (the
  // slot's memory may be another load's).
  plan.reading(tuneParam.swr);
  takeBest(plan);
  TunePoint p;
  if (plan.next(&p)) {
    setPoint(works, p);
    return;
  }
  finish(works, kind, plan.measured());
}

void step(Works* works, const PlanKind& kind) {
  switch (works->tuner.tuneStep.load() - kind.first) {
    case 0:
      works->tuner.tuneWaitCount = 0;
      Clr_vTuneParam(works);
      trace("--------------------  start %s search\n", kind.name);
      next(works, kind.first + 1);
      break;
    case 1:
      WaitTune1(works);
      break;
    case 2:
      WaitTune2(works);
      break;
    case 3:
      begin(works, kind);
      break;
    case 4:
      sample(works, kind);
      break;
    case 5:
      // The best went out after the last sample; stored if it is 6.0 or less.
      EscAutoTuneFast(works, 1);
      break;
    default:
      break;
  }
}

}  // namespace

void WideSearchStep(Works* works) { step(works, WIDE); }
void ModelSearchStep(Works* works) { step(works, MODEL); }
