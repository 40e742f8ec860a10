// The front panel: screens and menus, the Tiny (supervisor
// microcontroller) link, the screen saver, the power-off sequence.
#pragma once

#include <ctime>

#include "state/Types.h"

struct UiState {
  ai32 screenState{0};
  ai32 menuPageCount{0};
  ai32 menuPage{0};
  ai32 menuItem{0};
  // Overlay bits of the front panel.
  au8 screenMode{0};

  // Tiny link: the command byte in transfer (0xFF idle), the one-byte
  // mailbox from other threads, the poll, the answers.
  au8 tinyCmd{0};
  au8 tinyExtRequest{0};
  au8 tinyPollIdx{0};
  ai32 tinyPollCountdown{0};
  au8 tinyVersion{0};
  au8 tinyV12{0};
  au8 tinyV15{0};
  au8 tinyVamp{0};
  au8 tinyState{0};
  // 1 while the front-panel thread serves the mailbox.
  au8 gpioRunning{0};

  // Screen saver: time() of the last key, the time-out index, on or off.
  std::atomic<time_t> lastKeyTime{0};
  ai32 saveScreenIdx{0};
  au8 screenSaverOn{0};

  au8 operatorMsgFlags{0};
  // Power-off sequence: 0 none, 1 requested, 2 button released, 3 shutting down.
  au8 shutdownState{0};
  ai32 enableDebug{0};
};
