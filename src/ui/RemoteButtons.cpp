/*
 * Lays the console's presses over the button levels: RemoteButton only records down and up bits
 * from any thread, and MergeRemoteButtons times each press and ends it once released.
 */
#include "ui/RemoteButtons.h"

#include "state/Works.h"
#include "ui/ButtonTiming.h"

bool RemoteButton(Works* works, int button, bool down) {
  if (button < 1 || button > BUTTONS) return false;
  const uint32_t bit = 1u << (button - 1);
  UiState& ui = works->ui;
  if (down) {
    ui.remoteUp.fetch_and(~bit);
    ui.remoteDown.fetch_or(bit);
  } else {
    ui.remoteUp.fetch_or(bit);
  }
  return true;
}

uint32_t MergeRemoteButtons(Works* works, RemoteButtonMerge& m, uint32_t levels, double now) {
  UiState& ui = works->ui;
  if (works->remote.clientAuthorized.load() == 0 || works->remote.remoteControlOn.load() == 0) {
    ui.remoteDown = 0;
    ui.remoteUp = 0;
  }
  uint32_t down = ui.remoteDown.load();
  uint32_t up = ui.remoteUp.load();
  for (int i = 0; i < BUTTONS; i++) {
    const uint32_t bit = 1u << i;
    if (!(down & bit)) {
      m.seen &= ~bit;
      continue;
    }
    if (!(m.seen & bit)) {
      m.seen |= bit;
      m.downSince[i] = now;
    }
    // A release asked 0.01 s into a press waits here until 0.04 s have passed.
    if ((up & bit) && now - m.downSince[i] >= REMOTE_PRESS_MIN_S) {
      ui.remoteDown.fetch_and(~bit);
      ui.remoteUp.fetch_and(~bit);
      m.seen &= ~bit;
      down &= ~bit;
    }
  }
  // Pressed reads 0, so a remote press clears its pin's bit.
  return levels & ~(static_cast<uint32_t>(down & 0x3F) << BUTTON_FIRST_PIN);
}
