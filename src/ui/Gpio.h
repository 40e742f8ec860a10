// The front-panel thread: every 2 ms it reads the six buttons off the GPIO
// block, times their presses (short and long) into keys for the dispatch,
// and speaks the bit-banged link to the Tiny, the supervisor
// microcontroller, whose readings and commands pass through it.
#pragma once

struct Works;

void GPIO(Works* works);
