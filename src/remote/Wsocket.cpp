#include "remote/Wsocket.h"

#include "platform/Log.h"

void Wsocket(Works*) { logInfo("Wsocket: remote server not in this build"); }
