// The files of a memory bank. Banks 1..19 have numbered files; bank 0 (the
// default) and any other number use the unnumbered ones.
//   kind 0..2: tune memory of antenna 1..3, /opt/set/atu_ant<A>[_b<N>].txt
//   kind 3:    band table, /opt/set/antenna[_b<N>].txt
#pragma once

#include <string>

inline constexpr int BANK_FILE_KIND_BAND_TABLE = 3;
inline constexpr int BANKS_WITH_OWN_FILES = 19;

// The file of kind for bank (a deletion, which must name no file for a
// bank outside 0..19, checks the range itself). For the tune memories, kind is the 0-based
// antenna and any value other than 0 or 1 means antenna 3.
std::string BankFileName(int bank, int kind);
// The same by purpose.
std::string AtuFileName(int bank, int antenna);
std::string AntennaFileName(int bank);
