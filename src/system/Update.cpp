#include "system/Update.h"

void AggFWThread(Works*) {}
