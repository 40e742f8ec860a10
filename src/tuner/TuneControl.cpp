#include "tuner/TuneControl.h"

void SupervisorTuneTrigger(Works*, int, TuneTicks&) {}
void GoTune(Works*) {}
void TrxTuneRequests(Works*, TrxSendText) {}
