// Key dispatch: one key event from the front-panel thread becomes the
// action of the current screen. Each of the sixteen screens has its own
// handler, chosen from a table by screenState.
#pragma once

struct Works;

// button 1..6; mask 0 for a short press, else the fired mask with the
// button's bit set (long press or repeat step). Non-zero: the event
// repeats while the button stays down (only the step keys of the edit and
// manual-tune screens ask for it).
int DecodeTasto(Works* works, int button, int mask);

// Leaves the filter-file screens: clears the file fields and the overlay,
// restores the working picture, back to the main screen.
void ExitFromFilterLoad(Works* works);

// The console's everyday controls: each does what the panel's key does on
// its own screen, with the same checks, whichever screen is shown.
inline constexpr int CONTROL_OPERATE = 1;   // main screen, key 2 out of bypass
inline constexpr int CONTROL_STANDBY = 2;   // main screen, key 2 into bypass
inline constexpr int CONTROL_ANTENNA = 3;   // main screen, key 3
inline constexpr int CONTROL_TUNE = 4;      // tune screen, key 3 (TUNE)
inline constexpr int CONTROL_ABORT = 5;     // tune screen, key 3 while a tune runs
inline constexpr int CONTROL_RESET = 6;     // main screen, key 6 on an error (RESET)
inline constexpr int CONTROL_COUNT = 6;
// Runs one control on the front-panel thread. Returns what the panel does
// not say itself (a refusal without an operator message), or "".
const char* PanelControlKey(Works* works, int control);
