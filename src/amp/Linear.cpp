#include "amp/Linear.h"

#include "platform/Log.h"

void Linear(Works*) { logInfo("Linear: amplifier link not in this build"); }
