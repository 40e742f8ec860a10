/*
 * Turns raw button levels into short, long and repeated key calls, and steps the power-off
 * sequence. Each cycle first settles the levels into t.accepted, then times each button from them,
 * with the shutdown check right after the first button. All state between cycles is in the
 * caller's ButtonTiming, so the same one must be passed each time.
 */
#include "ui/ButtonTiming.h"

#include "state/Globals.h"
#include "state/Works.h"
#include "ui/TinyLink.h"

namespace {

// Active low: 0 is pressed, 1 released, and t.accepted keeps that sense.
int rawLevel(uint32_t levels, int index) { return static_cast<int>((levels >> (BUTTON_FIRST_PIN + index)) & 1u); }

bool othersReleased(const ButtonTiming& t, int index) {
  for (int i = 0; i < BUTTONS; i++)
    if (i != index && t.accepted[i] == 0) return false;
  return true;
}

// Six differing samples, not necessarily in a row, make a change; a change
// waits while another button is held.
void debounce(ButtonTiming& t, uint32_t levels) {
  for (int i = 0; i < BUTTONS; i++) {
    if (rawLevel(levels, i) == t.accepted[i]) continue;
    if (t.debounce[i] < DEBOUNCE_COUNT) {
      // The count stays full while another button is held, so the change is taken at the first
      // differing sample after that one's release.
      t.debounce[i]++;
    } else if (othersReleased(t, i)) {
      t.accepted[i] = rawLevel(levels, i);
      t.debounce[i] = 0;
    }
  }
}

// In seconds: the first wait is the long press, later ones the repeat steps.
double threshold(int repeat) {
  if (repeat < 1) return TIME_LONG_PRESS.load();
  if (repeat <= REPEAT_SLOW_STEPS) return REPEAT_STEP_S;
  return REPEAT_FAST_S;
}

void pressTiming(Works* works, ButtonTiming& t, int index, double now, KeyHandler keys) {
  const uint32_t bit = 1u << index;
  const int button = index + 1;
  if (t.owner == 0 && t.accepted[index] == 0) {
    t.pressStart = now;
    t.owner = bit;
  }
  if (t.owner == bit && t.accepted[index] == 0 && (t.fired & bit) == 0) {
    double late = (now - t.pressStart) - threshold(t.repeat);
    if (late > -SECOND_FUNCTION_LEAD_S) works->ui.operatorMsgFlags.fetch_or(0x01);
    if (late > 0) {
      t.fired |= bit;
      // Non-zero asks for repeats: the clock restarts and the fired bit clears. On 0 the bit
      // stays, so the hold fires once and its release sends no short press.
      if (keys(works, button, static_cast<int>(t.fired)) != 0) {
        t.pressStart = now;
        t.repeat++;
        t.fired &= ~bit;
      }
    }
  }
  if (t.accepted[index] != t.previous[index]) {
    bool released = t.accepted[index] == 1;
    // A previous level of -1 means none was seen yet, so a first released level is no key press.
    if (released && (t.fired & bit) == 0 && t.previous[index] != -1) keys(works, button, 0);
    t.previous[index] = t.accepted[index];
    if (released) {
      t.owner &= ~bit;
      t.fired &= ~bit;
      t.repeat = 0;
    }
  }
}

void shutdownSequence(Works* works, ButtonTiming& t, double now) {
  UiState& ui = works->ui;
  uint8_t state = ui.shutdownState.load();
  if (state == 0) return;
  if (t.accepted[0] == 1) {
    if (state == 1) {
      t.shutdownStart = now;
      ui.shutdownState = 2;
    } else if (state == 2 && now - t.shutdownStart > SHUTDOWN_RELEASE_S) {
      t.shutdownStart = now;
      ui.shutdownState = 3;
    }
  }
  // Sent at every scheduling point until the power goes away.
  if (ui.shutdownState.load() == 3 && now - t.shutdownStart > SHUTDOWN_HOLD_S)
    tempflag_processextREMLOCOFF = TINY_POWER_OFF;
}

}  // namespace

void ButtonCycle(Works* works, ButtonTiming& t, uint32_t levels, double now, KeyHandler keys) {
  if (startInitThread.load() != 0) {
    // Bits of buttons 4, 5 and 6, all low when held together.
    const uint32_t combo = 0x7u << (BUTTON_FIRST_PIN + 3);
    if ((levels & combo) == 0) {
      if (++t.comboCycles > DEBUG_COMBO_CYCLES) works->ui.enableDebug = 2;
    } else {
      t.comboCycles = 0;
    }
    return;
  }
  debounce(t, levels);
  for (int i = 0; i < BUTTONS; i++) {
    pressTiming(works, t, i, now, keys);
    if (i == 0) shutdownSequence(works, t, now);
  }
}
