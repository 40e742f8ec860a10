#include "tuner/TuneControl.h"

void SupervisorTuneTrigger(Works*, int, TuneTicks&) {}
