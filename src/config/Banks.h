// Memory banks: each is a band table (antenna, tuner bypass, attenuator,
// amplifier in line, drive per band) with the interface it was made for,
// plus the tune memories of the three antennas. Also the unit's name file.
//
// The band table in the record is the current bank's; the supervisor
// reads it while the front panel rewrites it, so readers take a copy.
#pragma once

#include <cstdint>
#include <string>

#include "state/ConfigState.h"

struct Works;

struct BandTableCopy {
  BandRow rows[BAND_ROWS];
  int count;
};

// Makes bank the loaded bank: band table (and work mode from its
// interface line), the three tune memories, then the work mode applied.
// NumBanco is not changed.
void LoadAllBankTable(Works* works, int bank);
// Reads the band table of bank; returns the work mode of its interface
// line (1 when it has none or there is no file).
int LoadTabConfig(Works* works, int bank);
// Writes the band table under bank with the interface line of
// works->trx.modeWorkIdx. Returns 0, or -1 when the save failed.
int SaveTabConfig(Works* works, int bank);
// Default band names and edges, 11 rows; with edgesOnly 0 also the default
// per-row values.
void InitTabAntenna(Works* works, int edgesOnly);
// Records the present state (antenna 0-based, tuner bypass, attenuator,
// amplifier in line) into the row of the current band and writes the table.
void SaveToBank(Works* works, int bank, int antenna);
// Service preset: every row on antenna 1 with the tuner bypassed, either
// in stand-by (attenuator above 3) or in line with that attenuator.
void SaveToBankDebug(Works* works, int bank, int attenuator);
// Reads the unit name (the last line of /opt/set/name.txt).
void LoadNameVELMAR(Works* works);

// A copy of the current band table.
BandTableCopy GetBandTable(Works* works);
// Replaces the current band table, all eleven rows (the count is kept
// within 0..11).
void PutBandTable(Works* works, const BandTableCopy& table);
// The first row with fstart <= freq <= fstop, or -1; the row is copied
// into out when there is one and out is not null.
int FindBandRow(Works* works, uint32_t freq, BandRow* out);
// The file text SaveTabConfig writes.
std::string TabConfigText(Works* works);

// Steps to the next memory bank (back to 0 when it reaches maxBank),
// writes setup.txt, loads the bank and makes the supervisor apply the
// band settings again at its next tick. Used by the bank key and the
// remote "RUMOBANK" command.
void ChangeBanco(Works* works);
