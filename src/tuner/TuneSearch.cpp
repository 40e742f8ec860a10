#include "tuner/TuneSearch.h"

void TuneTask(Works*) {}
