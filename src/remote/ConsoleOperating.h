// What the console hears of operating the station, sent by the supervisor
// after each frame it shows: at each login whether remote control is on
// and the transmit time-out; the panel's operator message whenever it
// changes; each control's result; the transmit time-out's release; and,
// while the panel view is open, the screen's changed rectangles.
#pragma once

#include <cstdint>

struct Works;

// Rectangles of at most this many pixels, and at most this much encoded;
// a bigger one goes again in quarters. Sent while less than
// PANEL_UNSENT_MAX waits unsent for the client, so that its audio and
// status always find room.
inline constexpr int PANEL_RECT_PIXELS = 16384;
inline constexpr int PANEL_RECT_BYTES = 12288;
inline constexpr int PANEL_UNSENT_MAX = 16384;

void ConsoleAfterFrame(Works* works, uint64_t nowMs);
