#include "remote/Frames.h"

void sendWebSockStatusFrame(Works*, const char*, int) {}
void sendWebSockCatFrame(Works*, const char*, int) {}
void sendWebSockSerParFrame(Works*, const unsigned char*, int) {}
void sendWebSockSerSpectrFrame(Works*, const unsigned char*, int) {}
void sendWebSockHebFrame(Works*, const unsigned char*, int) {}
void sendWebSockCfgFrame(Works*, const unsigned char*, int) {}
void sendWebSockAudioFrame(Works*, const int16_t*) {}
