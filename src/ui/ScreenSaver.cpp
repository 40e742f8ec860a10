/*
 * Keeps the saver's time-out table and undoes the saver on a key press, restoring the main
 * screen's state and background before the flag drops.
 */
#include "ui/ScreenSaver.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/Works.h"
#include "ui/WorkImage.h"

const int SaveScreen[SAVE_SCREEN_CHOICES] = {5, 10, 20, 30, 60, 1};
const char* const SaveScreenVal[SAVE_SCREEN_CHOICES] = {"5min", "10min", "20min", "30min", "60min", "1min"};

int SaveScreenMinutes(int index) { return index >= 0 && index < SAVE_SCREEN_CHOICES ? SaveScreen[index] : -1; }

int DisattivoScreenSave(Works* works) {
  UiState& ui = works->ui;
  // Noted even while the saver is off.
  ui.lastKeyTime = wallTime();
  if (ui.screenSaverOn.load() == 0) return 0;
  ui.screenMode = 0;
  SetWorkImg(works);
  ui.screenState = 0;
  ui.screenSaverOn = 0;
  trace("----------> DISATTIVO SAVE SCREEN\n");
  return 1;
}
