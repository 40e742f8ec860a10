// What the display shows: the framebuffer context, the background picture,
// the plot settings.
#pragma once

#include "state/Types.h"

struct FbContext;

struct DisplayState {
  // Set once by main before any thread starts.
  FbContext* fb = nullptr;

  SharedText<32> imageName;
  ai32 imageX{0};
  ai32 imageY{0};

  // Spectrum plot: span (Hz), offset (dB), reference level and position, points per division.
  ai32 plotSpan{0};
  af64 offsetPlot{0};
  ai32 refLevelPlot{0};
  ai32 refPosPlot{0};
  ai32 pointDivPlot{0};

  // 0 "Watt", non-zero "dBm"; peak power meter on or off.
  ai32 powerUnits{0};
  au8 enablePwrPeak{0};
  // The forward peak is primed on the first meter cycle and tracked from the next.
  au8 peakPrimed{0};
};
