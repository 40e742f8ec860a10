// The server's frames to the remote client.
// Plug point: filled by the remote-server work; the senders send nothing
// yet.
#pragma once

#include <cstdint>

struct Works;

// The amplifier status text (length 58) as an "ST" frame, while a client
// is authorised. The supervisor sends one every cycle.
void sendWebSockStatusFrame(Works* works, const char* bytes, int length);
// One CAT answer of the transceiver, up to and including ";" ("CA").
void sendWebSockCatFrame(Works* works, const char* bytes, int length);
// One raw parameter block of the transceiver serial link ("PA").
void sendWebSockSerParFrame(Works* works, const unsigned char* bytes, int length);
// One spectrum line, sent in 512-byte pieces ("SP").
void sendWebSockSerSpectrFrame(Works* works, const unsigned char* line, int length);
// The reply to the client's heartbeat, with its 8 bytes ("HB").
void sendWebSockHebFrame(Works* works, const unsigned char* bytes, int count);
// The echo of the client's audio configuration, 18 bytes ("CF").
void sendWebSockCfgFrame(Works* works, const unsigned char* bytes, int length);
// One captured chunk of chunkSamplesCapture stereo frames ("SO"), Opus
// or raw as the client asked.
void sendWebSockAudioFrame(Works* works, const int16_t* chunk);
