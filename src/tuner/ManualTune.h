// Manual tuning from the front panel's manual tuning screen: one step of
// the capacitor, the inductor or the network mode, each under the
// tune-word busy flag and followed by the tune word going out.
// Plug point: filled by the tune-control work; the steps do nothing yet.
#pragma once

struct Works;

void ManualCDown(Works* works);
void ManualCUp(Works* works);
void ManualLDown(Works* works);
void ManualLUp(Works* works);
// CL -> LC -> bypass -> CL; nothing while an automatic tune runs.
void ManualModeStep(Works* works);
