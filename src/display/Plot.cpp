#include "display/Plot.h"

void InitGrid(Works*) {}
