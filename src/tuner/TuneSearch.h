// The automatic tuning step machine. While a tune runs (tune state 1) the
// amplifier link calls TuneTask once after every status answer, so each
// call sees the SWR of the word sent after the call before; the step
// evaluates that sample, chooses the next word, and the link then sends it
// with LIN_SET_TUNE.
//
// Two procedures: the fine one (steps 200..211), a local search of C up and
// down on the present L and its neighbours; and the complete one (steps
// 400..457), a coarse search over powers of two of C and L in both
// networks, a bounded local search around the three best coarse
// candidates, then the fine procedure from the best of those. A search of
// our own, the wide one (steps 600..605) or the model one (700..705,
// tuner/PlanSearch.h), runs in the complete one's place when the operator
// has chosen it.
#pragma once

struct Works;

// Samples allowed per phase, by the AutoTuneMaxCicli index 0..4, and the
// texts the menu shows for them.
inline constexpr int SWRTimeoutCICLI[5] = {600, 400, 300, 200, 100};
inline constexpr const char* SWRTimeout[5] = {"25sec", "20sec", "15sec", "10sec", "5sec"};

// One step of the search.
void TuneTask(Works* works);

// Evaluate one sample: TuneStep in the coarse search (candidates kept),
// TuneStepComplete in the bounded local search (best only),
// TuneStepCompleteFine in the fine procedure (best and history). 1 when the
// sample met the target and the tune has ended, else 0.
int TuneStep(Works* works);
int TuneStepComplete(Works* works);
int TuneStepCompleteFine(Works* works);
// The wide search's (tuner/PlanSearch.h): best and history, and a target
// test that a reading without forward power never meets.
int TuneStepWide(Works* works);
// The model search's: the history only, and no target test (its plan
// confirms a reading before it counts, tuner/ModelPlan.h).
int TuneStepModel(Works* works);

// The two waits before a search: for the transmission (work mode 1), then
// for three readings of input power.
void WaitTune1(Works* works);
void WaitTune2(Works* works);
