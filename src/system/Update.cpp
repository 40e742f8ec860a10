#include "system/Update.h"

int ReadSystemGetpack(Works*) { return -1; }
int ReadSystemGetpack2(Works*) { return -1; }
void DeleteLastGoodLink() {}
void RemoteConnection() {}
void AggFWThread(Works*) {}
