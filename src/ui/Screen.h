// The button bar and its labels: six cells under the working picture,
// two lines each from the label table, some rewritten from the current
// state just before drawing; then the page contents (ui/Pages.h).
#pragma once

struct Works;
struct TrxParams;

#include "ui/LabelTable.h"

// Overlay bits of screenMode.
inline constexpr unsigned MODE_STATUS = 0x01;
inline constexpr unsigned MODE_MEM_TABLE = 0x02;
inline constexpr unsigned MODE_FILTERS = 0x04;
inline constexpr unsigned MODE_FILTER_FILE = 0x08;

// Draws the bar and the page contents; params (a copy of the transceiver
// record) is only handed on to the status page.
void LoadButtons(Works* works, const TrxParams* params);
// The bar is kept in the background between its changes (ui/KeptLayers.h).

// Label routines: each rewrites its own screen's labels, and only while
// that screen is shown.
void SetModeWorkLabel(Works* works);   // 0: bank key
void LabelByPassATU(Works* works);     // 3: ATU key
void LabelTuneKeys(Works* works);      // 3: the tune key tuneFineRequest selects
void LabelSAVEATU(Works* works);       // 8
void LblCOPY(Works* works);            // 10
void LblRESET(Works* works);           // 11
void LblMenuAntenna(Works* works);     // 6
void ImpostaLblManuale(Works* works);  // 4
// Copies interface name index (0..2) into dest (at least 8 bytes); any
// other index leaves dest as it is.
void GetLblInterface(int index, char* dest);

// Closes the status overlay: 1 when it was open (and is now closed).
int EscFromStatus(Works* works);
