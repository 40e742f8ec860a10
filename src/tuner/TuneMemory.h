// Tune memories: for each antenna of the loaded bank, the best tuner
// setting found in each frequency slot. Slots are a few kilohertz wide,
// finer on the low bands; slots 0..4648 cover 0..54 MHz and the last
// segment's 50 kHz steps go on above it up to slot 4999.
//
// Antenna numbers are 0-based; any value other than 0 or 1 means
// antenna 3. Every access to the tables goes through here, under the
// tables' own mutex.
#pragma once

#include <cstdint>
#include <string>

#include "state/TunerState.h"

struct Works;

// One row of the slot plan: segment start (Hz) and step (Hz); the step -1
// marks the end row.
struct AtuStep {
  int32_t start;
  int32_t step;
};
inline constexpr int ATU_SEGMENTS = 22;
inline constexpr AtuStep tabAtuStep[ATU_SEGMENTS + 1] = {
    {0, 2000},         {1800000, 2000},   {2000000, 4000},   {3500000, 4000},   {4000000, 5000},   {5330000, 5000},
    {5400000, 5000},   {7000000, 5000},   {7300000, 5000},   {10100000, 10000}, {10150000, 10000}, {14000000, 10000},
    {14350000, 10000}, {18000000, 10000}, {18170000, 10000}, {21000000, 20000}, {21500000, 25000}, {24850000, 25000},
    {25000000, 25000}, {28000000, 25000}, {29700000, 50000}, {50000000, 50000}, {54000000, -1},
};

// Slot of freq (the nearest, a half step rounding up). Also gives the
// start and end frequency of its segment and the segment's slot range
// [firstSlot, endSlot). Any out pointer may be null.
int AtuIdxSearch(uint32_t freq, int32_t* segStart, int32_t* segEnd, int* firstSlot, int* endSlot);
// Frequency of a slot (Hz). The first slot of a segment is given as the
// end of the one before, which is the same frequency.
int64_t AtuFreqfromIdx(int slot);

// Stores entry in a slot (nothing outside 0..4999).
void SaveTuneValsuTabRam(Works* works, TuneMemEntry entry, int slot, int antenna);
// The entry of a slot (empty outside 0..4999); one stored as bypass (3)
// comes back as CL (1) with its C and L.
TuneMemEntry LoadTuneValFromTabRam(Works* works, int slot, int antenna);
// The stored slot in [first, end) nearest to slot (ties to the lower), or -1.
int SearchBestTune(Works* works, int slot, int first, int end, int antenna);
// True when NO memory applies: the slot is empty and its segment holds
// none either. The band logic then sends the default word.
bool EsisteTuneValInTabRam(Works* works, int slot, int first, int end, int antenna);

// Applies the memory of works->core.frequency (or the nearest of its
// segment) to the tune word. The caller holds the tune-word busy flag and
// sends the word afterwards.
void LoadTuneFromMEM(Works* works, int antenna);
// Stores the current tune word in the slot of the current frequency and
// writes the table of that bank and antenna.
void InsertTuneToMem(Works* works, int bank, int antenna);
// The same with the SWR read with it (stored in hundredths, 0 unknown).
void InsertTuneToMemWithSwr(Works* works, int bank, int antenna, float swr);

// Replaces one antenna table by the content of its file (a missing file
// leaves it empty).
void LoadTabAtu(Works* works, int bank, int antenna);
// Writes one antenna table to its file: a line per stored slot, "slot
// frequency valid mode L C", and the SWR in hundredths after them where it
// is known (readers of six numbers skip it). Returns 0, or -1 when the save
// failed (the file keeps its old content).
int SaveTabAtu(Works* works, int bank, int antenna);

// The file text SaveTabAtu writes for one antenna table.
std::string TabAtuText(Works* works, int antenna);
