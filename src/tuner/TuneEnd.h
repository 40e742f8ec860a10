// The end of a search: applying the best sample to the tuner, and ending
// the tune (storing the result, the band's attenuator and thresholds back,
// the transceiver's return to receive). Used by the step machine and by
// whatever cuts a tune short (tuner/TuneControl.h).
#pragma once

struct Works;

// The best sample becomes the sample and the tuner's setting (the word
// whole, network included); tunedSwr is its swr. The link sends the word.
void TuneEnd(Works* works);

// Ends the tune: with store 1 the tune word goes into the tune memory of
// the current frequency, bank and antenna when the best swr is 6.0 or
// less; a best above 6.0 raises error 18 whatever store is.
void EscAutoTune(Works* works, int store);

// True while tuning is enabled (bit 0 of AutoTuneMode).
bool TuneEnabled(Works* works);

// One atomic read-modify-write of the tune flags: clears the bits of clear,
// then sets those of set. Returns the flags before the change.
unsigned ChangeTuneFlags(Works* works, unsigned clear, unsigned set);
