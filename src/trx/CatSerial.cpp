#include "trx/CatSerial.h"

#include "platform/Log.h"

void CatSerial(Works*) { logInfo("CatSerial: CAT sensing not in this build"); }
