#include "tuner/ManualTune.h"

void ManualCDown(Works*) {}
void ManualCUp(Works*) {}
void ManualLDown(Works*) {}
void ManualLUp(Works*) {}
void ManualModeStep(Works*) {}
