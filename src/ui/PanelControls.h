// The console's everyday controls reach the front-panel thread through a
// mailbox, so that they run there one at a time with the keys, as every
// key action does; their results wait for the console in UiState.
#pragma once

struct Works;

// The control's name on the console's wire ("operate", "standby",
// "antenna", "tune", "abort", "reset"), or its code from one (0 unknown).
const char* PanelControlName(int control);
int PanelControlCode(const char* name);

// Asks for a control (any thread). False when another waits still.
bool AskPanelControl(Works* works, int control);

// The front-panel thread, every cycle: runs the control asked, if any, and
// keeps its result (its own refusal, else the operator message it left).
void ServePanelControl(Works* works);
