// Remote audio: capture and playback threads.
// Plug point: filled by the remote-audio work.
#pragma once

struct Works;

void th_leggi(Works* works);
void th_scrivi(Works* works);

// Plug point (remote-audio work): stores one chunk of the client's
// transmit audio into ring slot ringWriteIdx (the slot of chunkSamples
// stereo frames): decoded with the shared Opus decoder when audioCompress
// is non-zero (silence when decoding fails), copied as it is otherwise.
// The server calls it for every "SO" chunk it keeps, then moves the ring.
void StoreClientAudioChunk(Works* works, const unsigned char* payload, int length);

// Plug point (remote-audio work): non-zero while the playback device is
// open.
int PlaybackDeviceOpen(Works* works);
