// The tune memories.
// Plug point: filled by the tuner work. The amplifier link calls
// LoadTuneFromMEM for LIN_LOAD_TUNE_MEM while it holds the tune-word busy
// flag, and then sends the tune word.
#pragma once

struct Works;

// Applies the memory of the current frequency and `antenna` to the tune
// word; does nothing yet, so the word goes out as it stands.
void LoadTuneFromMEM(Works* works, int antenna);
