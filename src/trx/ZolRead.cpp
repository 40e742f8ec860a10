#include "trx/ZolRead.h"

#include "platform/Log.h"

void ZOLRead(Works*) { logInfo("ZOLRead: USB spectrum not in this build"); }
