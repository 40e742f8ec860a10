#include "display/Text.h"

int TTFLoad(const char*, int, int) { return -1; }
void putString(int, int, int, const char*, int, int, int, FbContext*) {}
