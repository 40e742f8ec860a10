// File maintenance of the memory banks: a bank is reset by deleting its
// four files, so that its next load falls back to the defaults.
#pragma once

struct Works;

// Deletes one file of one bank (bank 0..19; kind 0..2 the tune memory of
// antenna 1..3, 3 the band table), between the two remounts. A bank or
// kind outside the ranges names no file and nothing is deleted.
void DeleteFileConf(Works* works, int bank, int kind);
// The four files of a bank, kinds 0, 1, 2, 3 in this order.
void DeleteBankFiles(Works* works, int bank);
