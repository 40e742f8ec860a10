/*
 * Turns a bank number and a file kind into a path under /opt/set, with BankFileName choosing the
 * other two functions by kind.
 */
#include "config/BankFiles.h"

#include <cstdio>

namespace {

bool numbered(int bank) { return bank >= 1 && bank <= BANKS_WITH_OWN_FILES; }

}  // namespace

std::string AtuFileName(int bank, int antenna) {
  // The index is 0-based, the file name 1-based: bank 5 with antenna 1 gives
  // /opt/set/atu_ant2_b5.txt.
  int a = antenna == 0 ? 1 : antenna == 1 ? 2 : 3;
  char name[64];
  if (numbered(bank))
    snprintf(name, sizeof name, "/opt/set/atu_ant%d_b%d.txt", a, bank);
  else
    snprintf(name, sizeof name, "/opt/set/atu_ant%d.txt", a);
  return name;
}

std::string AntennaFileName(int bank) {
  char name[64];
  if (numbered(bank))
    snprintf(name, sizeof name, "/opt/set/antenna_b%d.txt", bank);
  else
    snprintf(name, sizeof name, "/opt/set/antenna.txt");
  return name;
}

std::string BankFileName(int bank, int kind) {
  return kind == BANK_FILE_KIND_BAND_TABLE ? AntennaFileName(bank) : AtuFileName(bank, kind);
}
