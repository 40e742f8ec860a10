#include "trx/Serial.h"

#include "platform/Log.h"

void Serial(Works*) { logInfo("Serial: transceiver link not in this build"); }
