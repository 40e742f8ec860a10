/*
 * Carries one control at a time from any thread to the front-panel thread: a compare-and-swap
 * fills the slot only while it holds 0, and serving it runs the control and keeps its outcome.
 */
#include "ui/PanelControls.h"

#include <cstring>

#include "state/Works.h"
#include "ui/Keys.h"
#include "ui/Pages.h"

namespace {

const char* const NAMES[CONTROL_COUNT + 1] = {"", "operate", "standby", "antenna", "tune", "abort", "reset"};

}  // namespace

const char* PanelControlName(int control) {
  return control >= 1 && control <= CONTROL_COUNT ? NAMES[control] : "";
}

int PanelControlCode(const char* name) {
  for (int c = 1; c <= CONTROL_COUNT; c++)
    if (strcmp(name, NAMES[c]) == 0) return c;
  return 0;
}

bool AskPanelControl(Works* works, int control) {
  int none = 0;
  return works->ui.controlAsked.compare_exchange_strong(none, control);
}

void ServePanelControl(Works* works) {
  UiState& ui = works->ui;
  int control = ui.controlAsked.load();
  if (control == 0) return;
  const char* own = PanelControlKey(works, control);
  const char* message = OperatorMessage(works);
  ui.controlResult.set(own[0] != 0 ? own : message != nullptr ? message : "");
  ui.controlDoneCode = control;
  ui.controlDone++;
  // Freed last, so no new request is accepted before the result, its code and the count are
  // stored.
  ui.controlAsked = 0;
}
