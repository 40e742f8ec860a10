// The board: temperatures, date text, network information, update state,
// the unit's name, system flags.
#pragma once

#include <ctime>

#include "state/Types.h"

struct SysState {
  // Processor and graphics temperatures, °C.
  af32 cpuTemp{0};
  af32 cpuTemp2{0};
  // The supervisor's own bookkeeping of the two readings: when the
  // temperatures were last read (monotonic ms, 0 never), whether the
  // command is failing, and the second the date text was formatted for.
  uint64_t cpuTempReadMs = 0;
  bool cpuTempFailing = false;
  time_t dateTimeSecond = 0;
  // The local date and time, "%Y-%m-%d %H:%M:%S".
  SharedText<80> dateTimeText;
  ai32 viewTimeStr{0};
  ai32 viewTemp{0};

  // bit 0 controller firmware update armed, bit 1 remote service shell
  // running, bit 2 controller held in reset, bit 3 software update armed.
  au8 sysFlags{0};

  // "No Conn" until the status command first answers.
  SharedText<128> lanText{"No Conn"};
  au8 lanBusy{0};
  ai32 updateState{0};
  // The firmware version a newer software needs first (updateState 2).
  ai32 newFwMajor{0};
  ai32 newFwMinor{0};
  std::atomic<time_t> lanCheckTime{0};
  // The update script's last message before its error line; "0" while an
  // update runs (its verdict is the menu's, ui.updateResult).
  SharedText<128> updateMessage;

  SharedText<100> unitName;
};
