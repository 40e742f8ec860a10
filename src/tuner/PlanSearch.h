// The wide search: the operator's alternative to the complete procedure
// (the "Tune Search" setting, config/TuneProcedure.h). The same step
// machine runs it (TuneTask, one step per status answer), with the same
// waits, samples, trace lines, time-out and end (TuneEnd, EscAutoTune);
// what differs is where the next sample goes, which the plan of
// tuner/WidePlan.h decides from the readings alone.
//
// Steps: 600 start, 601 and 602 the two waits, 603 the first point (the
// slot's stored setting when there is one), 604 one sample each call until
// the plan is over, 605 the end.
#pragma once

struct Works;

inline constexpr int WIDE_STEP_FIRST = 600;
inline constexpr int WIDE_STEP_LAST = 605;

// One step of the wide search; TuneTask calls it for steps 600..605.
void WideSearchStep(Works* works);
