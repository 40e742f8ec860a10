// The list of active errors and warnings and their display texts.
#pragma once

#include <cstring>

#include "state/ErrorCodes.h"
#include "state/Types.h"

struct ErrorEntry {
  uint8_t marks = 0;
  char line1[ERROR_LINE_SIZE] = {};
  char line2[ERROR_LINE_SIZE] = {};
};

struct AlarmState {
  // Guards everything below but startupMute: the list, its count, the
  // table (whose second lines change at run time) and the flags' updates.
  std::mutex lock;
  // bit 0 protection active, bit 1 protection reset requested, bit 2 a
  // temporary warning waits for the reset key.
  au8 errorFlags{0};
  // The active codes in the order they were added; each at most once.
  ai32 activeErrors[ERROR_CODES] = {};
  ai32 errorCount{0};
  ErrorEntry errorTable[ERROR_CODES];
  // Bit 0 set at start: no error is added (and the temperature supervision
  // waits) until the controller acknowledges the start-up protection clear.
  au8 startupMute{0};
  // How many times each code was added since start: a watcher that looks
  // now and then (the console) counts what came and went between looks.
  au32 addCount[ERROR_CODES] = {};

  // The table starts with its built-in texts, so that the list works before
  // the menu initialiser refills it.
  AlarmState() {
    for (int i = 0; i < ERROR_CODES; i++) {
      errorTable[i].marks = ERROR_DEFS[i].marks;
      strncpy(errorTable[i].line1, ERROR_DEFS[i].line1, ERROR_LINE_SIZE - 1);
      strncpy(errorTable[i].line2, ERROR_DEFS[i].line2, ERROR_LINE_SIZE - 1);
    }
  }
};
