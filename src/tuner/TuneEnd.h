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
// How a search of our own ends (tuner/PlanSearch.h): no pause before the
// link sends the word (it goes out as the next command; the station's own
// procedures keep their second), and the best swr stored with the setting.
void EscAutoTuneFast(Works* works, int store);

// A tune cut short (the keys, the transceiver): the tuner back on the
// setting in use before the tune began, nothing stored. The link sends
// the word after the step; from another thread the caller queues it.
void EscAutoTuneStopped(Works* works);
// The setting in use when the tune began, kept by the start.
void KeepTuneStartWord(Works* works);

// True while tuning is enabled (bit 0 of AutoTuneMode).
bool TuneEnabled(Works* works);

// One atomic read-modify-write of the tune flags: clears the bits of clear,
// then sets those of set. Returns the flags before the change.
unsigned ChangeTuneFlags(Works* works, unsigned clear, unsigned set);
