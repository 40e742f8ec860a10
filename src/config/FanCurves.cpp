#include "config/FanCurves.h"

void ReadVentolaFile(Works*, int) {}
