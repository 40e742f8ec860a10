// Manual tuning from the front panel's manual tuning screen: one step of
// the capacitor, the inductor or the network mode, each under the
// tune-word busy flag and followed by the tune word going out.
#pragma once

struct Works;

inline constexpr int TUNE_STEP_MAX = 511;

// One step down or up; a step would leave 0..511 does nothing (and sends
// nothing).
void ManualCDown(Works* works);
void ManualCUp(Works* works);
void ManualLDown(Works* works);
void ManualLUp(Works* works);
// CL -> LC -> bypass -> CL; nothing while an automatic tune runs.
void ManualModeStep(Works* works);
