#include "alarms/ErrorList.h"

void DeleteErrore(Works*, int) {}
