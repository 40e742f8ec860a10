#include "display/Fb.h"

FbContext* fbInit() { return nullptr; }
void fbSetBack(FbContext*) {}
void fbRealize(FbContext*) {}
