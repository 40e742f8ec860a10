// The six front-panel buttons as the front-panel thread sees them: the
// debounce, the one button that owns the press timing, long presses and
// their repeat steps, the start-up key combination and the power-off hold
// sequence. Pure over the levels and the time it is given, so that the
// rules can be driven with a fake clock.
#pragma once

#include <cstdint>

struct Works;

// The key dispatcher's signature (DecodeTasto): button 1..6, mask 0 for a
// short press or the fired mask for a long press or repeat step; non-zero
// when the event repeats while the button stays down.
using KeyHandler = int (*)(Works* works, int button, int mask);

inline constexpr unsigned BUTTON_FIRST_PIN = 22;
inline constexpr int BUTTONS = 6;
inline constexpr int DEBOUNCE_COUNT = 5;
inline constexpr double REPEAT_STEP_S = 0.1;
inline constexpr int REPEAT_SLOW_STEPS = 14;
inline constexpr double REPEAT_FAST_S = 0.02;
inline constexpr double SECOND_FUNCTION_LEAD_S = 0.15;
inline constexpr double SHUTDOWN_RELEASE_S = 0.3;
inline constexpr double SHUTDOWN_HOLD_S = 1.5;
inline constexpr int DEBUG_COMBO_CYCLES = 6;
inline constexpr uint8_t TINY_POWER_OFF = 0x85;

struct ButtonTiming {
  // Per button: accepted level (1 released, 0 pressed), the previous
  // accepted level (-1 unknown), the debounce count.
  int accepted[BUTTONS] = {1, 1, 1, 1, 1, 1};
  int previous[BUTTONS] = {-1, -1, -1, -1, -1, -1};
  int debounce[BUTTONS] = {};
  // Shared: the owner of the timing and the fired mask (bit n-1 for
  // button n), the repeat count and the two timers' starts (s).
  uint32_t owner = 0;
  uint32_t fired = 0;
  int repeat = 0;
  double pressStart = 0;
  double shutdownStart = 0;
  // Cycles on which buttons 4, 5 and 6 read held during the loading screen.
  int comboCycles = 0;
};

// One cycle's button work on GPLEV0 as read (steps 6 to 9 of the cycle):
// while the loading screen runs only the debug key combination is looked
// at; otherwise debounce, press timing and the power-off sequence.
void ButtonCycle(Works* works, ButtonTiming& t, uint32_t levels, double now, KeyHandler keys);
