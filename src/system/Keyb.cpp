#include "system/Keyb.h"

#include "platform/Log.h"

void keyb(Works*) { logInfo("keyb: service keyboard not in this build"); }
