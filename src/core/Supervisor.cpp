#include "core/Supervisor.h"

#include "platform/Log.h"

void timer(Works*) { logInfo("timer: periodic supervisor not in this build"); }
