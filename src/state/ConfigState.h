// Tables loaded from the configuration files: band calibration, fan
// curves, the band table of the current bank, receive filters, banks.
#pragma once

#include <vector>

#include "state/Types.h"

// One band of config.txt: 21 words. The band runs from fstart up to the
// next row's fstart. A raw meter reading n gives k x (offset + n)^2 watts.
struct ConfigRow {
  uint32_t fstart;
  uint32_t fstop;  // read, not used
  float kF;        // forward
  float kR;        // reflected
  float kI;        // input
  float k5;        // the reflected-power (directivity) correction
  float pwin;      // thresholds: input power W, current A, reflected W, forward W
  float corrente;
  float refl;
  float fwd;
  int32_t x[5];  // read, not used
  int32_t y[5];
  int32_t z;
};
static_assert(sizeof(ConfigRow) == 21 * 4, "21 words per row");

struct ConfigState {
  // Band calibration rows, loaded once at start-up before any thread runs
  // and never changed after; configRows points into configRowStore.
  ConfigRow* configRows = nullptr;
  ai32 configCount{0};
  std::vector<ConfigRow> configRowStore;

  // Band table of the current bank.
  ai32 bandCount{0};

  // Receive filter selection.
  ai32 filterIdx{0};
  ai32 filterSel{0};

  // Memory banks: the current one and how many are in use.
  ai32 numBanco{0};
  ai32 maxBank{0};
};
