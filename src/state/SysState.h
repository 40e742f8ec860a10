// The board: temperatures, date text, network information, update state,
// the unit's name, system flags.
#pragma once

#include <ctime>

#include "state/Types.h"

struct SysState {
  af32 cpuTemp{0};
  af32 cpuTemp2{0};
  SharedText<64> dateText;
  ai32 viewTimeStr{0};
  ai32 viewTemp{0};

  // bit 0 controller firmware update armed, bit 1 remote service shell
  // running, bit 2 controller held in reset, bit 3 software update armed.
  au8 sysFlags{0};

  SharedText<128> lanText;
  au8 lanBusy{0};
  ai32 updateState{0};
  std::atomic<time_t> lanCheckTime{0};

  SharedText<100> unitName;
};
