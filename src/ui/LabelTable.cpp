/*
 * Keeps the button-bar texts of all screens in one table behind one lock. Entries are copied in
 * and out, so callers hold no reference into it.
 */
#include "ui/LabelTable.h"

#include <cstdio>
#include <mutex>

const char* const AttVectStr[ATT_STEPS] = {"0", "2", "3", "5", "StdBy"};

namespace {

std::mutex g_labelLock;
ButtonBarLabels Orsamenu[LABEL_SCREENS] = {};

constexpr int SCREEN_TUNE = 3;
constexpr int BUTTON_ATU = 4;

}  // namespace

void SetButtonLabel(Works*, int screen, int button, int line, const char* text) {
  if (screen < 0 || screen >= LABEL_SCREENS || button < 1 || button > 6 || line < 0 || line > 1) return;
  std::lock_guard<std::mutex> lock(g_labelLock);
  char* slot = Orsamenu[screen].labels[(button - 1) * 2 + line];
  snprintf(slot, LABEL_SIZE, "%s", text != nullptr ? text : "");
}

void SetScreenLabels(int screen, const ButtonBarLabels& entry) {
  if (screen < 0 || screen >= LABEL_SCREENS) return;
  std::lock_guard<std::mutex> lock(g_labelLock);
  Orsamenu[screen] = entry;
}

ButtonBarLabels GetScreenLabels(int screen) {
  if (screen < 0 || screen >= LABEL_SCREENS) return ButtonBarLabels{};
  std::lock_guard<std::mutex> lock(g_labelLock);
  return Orsamenu[screen];
}

void LabelByPassOrsa(Works* works, const char* text) { SetButtonLabel(works, SCREEN_TUNE, BUTTON_ATU, 1, text); }
