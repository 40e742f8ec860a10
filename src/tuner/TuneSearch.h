// The automatic tuning step machine.
// Plug point: filled by the tuner work. The amplifier link calls TuneTask
// once after every status answer while a tune runs (tune state 1) and then
// sends the tune word with LIN_SET_TUNE.
#pragma once

struct Works;

// One step of the search; does nothing yet.
void TuneTask(Works* works);
