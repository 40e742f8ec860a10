#include "tuner/TuneMemory.h"

void LoadTuneFromMEM(Works*, int) {}
