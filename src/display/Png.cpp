#include "display/Png.h"

int getPng(Works*, int) { return -1; }
