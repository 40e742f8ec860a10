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
