// Memory banks, antenna tables and the unit's name file.
// Plug point: filled by the memory-bank work.
#pragma once

struct Works;

void LoadNameVELMAR(Works* works);
void LoadAllBankTable(Works* works, int bank);
