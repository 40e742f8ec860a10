#include "trx/Cat.h"

#include "platform/Log.h"

void Cat(Works*) { logInfo("Cat: CAT relay not in this build"); }
// Nothing can be found before the detection exists.
int Find_Remote_Settings(Works*) { return -1; }
int Get_AudioZOL(Works*) { return 0; }
void ExitCAT(Works*) {}
