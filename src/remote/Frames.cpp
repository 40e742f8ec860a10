#include "remote/Frames.h"

void sendWebSockStatusFrame(Works*, const char*, int) {}
