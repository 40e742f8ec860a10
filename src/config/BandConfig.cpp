#include "config/BandConfig.h"

void LoadConfigOffsetFile(Works*) {}
void ReadConfigFile(Works*) {}
