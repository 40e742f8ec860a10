#include "ui/Gpio.h"

#include "platform/Log.h"

void GPIO(Works*) { logInfo("GPIO: front panel not in this build"); }
