#include "remote/Audio.h"

#include "platform/Log.h"

void th_leggi(Works*) { logInfo("th_leggi: remote audio not in this build"); }
void th_scrivi(Works*) { logInfo("th_scrivi: remote audio not in this build"); }
// No ring is allocated in this build: the chunk has nowhere to go.
void StoreClientAudioChunk(Works*, const unsigned char*, int) {}
int PlaybackDeviceOpen(Works*) { return 0; }
