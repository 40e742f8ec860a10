/*
 * Chooses the key's text from the bypass flag and the attenuator, masked to 0..3 so that entry 4
 * stays reserved for stand-by.
 */
#include "amp/AttenuatorLabel.h"

#include <cstdio>

#include "state/Works.h"
#include "ui/LabelTable.h"
#include "ui/LabelTable.h"

void SetAttenuatorLabel(Works* works) {
  if (works->ui.screenState.load() != SCR_MAIN) return;
  char text[LABEL_SIZE];
  if (works->amp.ampBypass.load() == 1)
    snprintf(text, sizeof text, "  %s", AttVectStr[4]);
  else
    snprintf(text, sizeof text, "  %sdB", AttVectStr[works->amp.attenuator.load() & 3]);
  SetButtonLabel(works, SCR_MAIN, 2, 1, text);
}
