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

  // Cursors and choices of the screens (key dispatch and parameter edit).
  au8 manualEntered{0};
  ai32 saveBank{0};
  ai32 saveAntenna{0};
  ai32 copyOrigin{0};
  ai32 copyDest{0};
  ai32 resetTarget{0};
  ai32 tableRow{0};
  ai32 tableCol{-1};
  // Parameter pages: filter page 0 "Exit" / 1 "Modify"; factory default
  // 0 "No Default" / 1 "Set Default"; power off 0 "OFF" / 1 "ON"; remote
  // operation 1 remote / 0 local.
  ai32 filterChoice{0};
  ai32 factoryChoice{0};
  ai32 powerOffChoice{0};
  au8 remoteMode{0};
  // The verdict of the last software update started from the menu.
  ai32 updateResult{0};

  // The console's second source of button events (ui/RemoteButtons.h):
  // bit n-1 for button n held down, and asked up (held down at least long
  // enough for the debounce to see the press).
  au32 remoteDown{0};
  au32 remoteUp{0};
  // The console's everyday controls (ui/PanelControls.h): the control
  // asked (0 none), and the one done last with its count and result.
  ai32 controlAsked{0};
  au32 controlDone{0};
  ai32 controlDoneCode{0};
  SharedText<96> controlResult;
};
