#include "remote/Audio.h"

#include "platform/Log.h"

void th_leggi(Works*) { logInfo("th_leggi: remote audio not in this build"); }
void th_scrivi(Works*) { logInfo("th_scrivi: remote audio not in this build"); }
