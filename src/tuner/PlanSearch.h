// The searches of our own, the operator's alternatives to the complete
// procedure (the "Tune Search" setting, config/TuneProcedure.h): the wide
// search (tuner/WidePlan.h) and the model search (tuner/ModelPlan.h). The
// same step machine runs them (TuneTask, one step per status answer), with
// the same waits, samples, trace lines, time-out and end (TuneEnd,
// EscAutoTune); what differs is where the next sample goes, which the
// plan decides from the readings alone.
//
// Both begin with the tune memory: a stored setting that reads within a
// margin of the SWR stored with it (or below the target), read twice,
// ends the tune there at once. Both end without the procedure's pause and
// store the SWR with the setting.
//
// Steps (wide 600.., model 700..): +0 start, +1 and +2 the two waits, +3
// the first point (the slot's stored setting when there is one), +4 one
// sample each call until the plan is over, +5 the end.
#pragma once

struct Works;

inline constexpr int WIDE_STEP_FIRST = 600;
inline constexpr int WIDE_STEP_LAST = 605;
inline constexpr int MODEL_STEP_FIRST = 700;
inline constexpr int MODEL_STEP_LAST = 705;

// One step of the wide search; TuneTask calls it for steps 600..605.
void WideSearchStep(Works* works);
// One step of the model search; TuneTask calls it for steps 700..705.
void ModelSearchStep(Works* works);
