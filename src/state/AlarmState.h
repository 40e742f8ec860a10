// The list of active errors and warnings and their display texts.
#pragma once

#include "state/Types.h"

inline constexpr int ERROR_CODES = 27;

struct ErrorEntry {
  uint8_t marks = 0;
  char line1[30] = {};
  char line2[30] = {};
};

struct AlarmState {
  // Guards everything below.
  std::mutex lock;
  au8 errorFlags{0};
  ai32 activeErrors[ERROR_CODES] = {};
  ai32 errorCount{0};
  ErrorEntry errorTable[ERROR_CODES];
  // 1 at start: errors are not yet shown.
  au8 startupMute{0};
};
