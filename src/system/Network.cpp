#include "system/Network.h"

void ReadLanParam() {}
void ReadLANconnection(Works*) {}
