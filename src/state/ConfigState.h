// Tables loaded from the configuration files: band calibration, fan
// curves, the band table of the current bank, receive filters, banks.
#pragma once

#include "state/Types.h"

struct ConfigState {
  // Band calibration rows (Part of the band configuration loader).
  void* configRows = nullptr;
  ai32 configCount{0};

  // Band table of the current bank.
  ai32 bandCount{0};

  // Receive filter selection.
  ai32 filterIdx{0};
  ai32 filterSel{0};

  // Memory banks: the current one and how many are in use.
  ai32 numBanco{0};
  ai32 maxBank{0};
};
