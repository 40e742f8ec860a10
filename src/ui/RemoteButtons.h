// The console's presses: a second source of button events beside the GPIO
// block. A remote press holds the button's level down, so the same
// debounce and timing rules (short and long presses, repeat steps) make
// the keys and the key dispatch never knows where a press came from.
#pragma once

#include <cstdint>

struct Works;

// A press may be asked up at once (a click); it is still held this long,
// so that the debounce sees it.
inline constexpr double REMOTE_PRESS_MIN_S = 0.04;

// Button 1..6 down or up (any thread). False for a button out of range.
bool RemoteButton(Works* works, int button, bool down);

// The front-panel thread's merge of the remote presses into the levels
// read off the GPIO block (a pressed button reads 0). While no client is
// authorised, or remote control is off, every remote press is let go.
struct RemoteButtonMerge {
  double downSince[6] = {};
  uint32_t seen = 0;
};
uint32_t MergeRemoteButtons(Works* works, RemoteButtonMerge& m, uint32_t levels, double now);
