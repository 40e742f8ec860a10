// The server's frames to the remote client. Any thread may call the
// senders: each sends nothing unless a client is authorised, takes
// sendLock with at most ten tries 1 ms apart (a frame that cannot have it
// is dropped and logged, so a slow socket costs frames, never a stalled
// producer) and writes the whole frame with one write under the lock. A
// frame that would take what waits unsent for the client past
// SEND_BACKLOG_MAX is dropped as well (logged once per run of drops), so
// a client that stops reading never holds a producer in its write.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;
class ByteStream;

// The amplifier status text (length 58) as an "ST" frame, while a client
// is authorised. The supervisor sends one every cycle.
void sendWebSockStatusFrame(Works* works, const char* bytes, int length);
// A running tune's progress (tuner/TuneProgress.h's text, "TP"), only to a
// client that asked for it with a "TQ" frame.
void sendWebSockTuneFrame(Works* works, const char* bytes, int length);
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
// One captured chunk of chunkSamplesCapture stereo 16-bit frames ("SO"):
// Opus-encoded with the shared encoder while audioCompressActive is
// non-zero, raw otherwise.
void sendWebSockAudioFrame(Works* works, const int16_t* chunk);

// A text frame (0x81, unmasked) to a standard client only: the legacy
// client reads binary frames alone. Used for the console's live facts.
// True when it went out.
bool sendWebSockTextFrame(Works* works, const char* text, size_t length);

// A rectangle of the panel's screen to a standard client ("PN": x, y, w,
// h, then its PNG; remote/PanelView.h). True when it went out; false when
// there is no such client, the lock was busy or no room waits for it.
bool sendWebSockPanelFrame(Works* works, const uint8_t* payload, size_t length);
// What waits unsent for the client now, in bytes; -1 without a client.
int clientUnsentBytes(Works* works);

// The answers of the connection itself to a standard client: pong to a
// ping, close to a close (opcode 0xA or 0x8 with the payload given).
void sendWebSockControlFrame(Works* works, int opcode, const unsigned char* payload, size_t length);

// Ends the connection's stream: closed under sendLock, so no sender is
// half-way through a write to it; clientAuthorized becomes 0, clientFd -1
// and clientStream null before the socket's number can belong to another
// file.
void closeClientSocket(Works* works, ByteStream* stream);

// At most this much may wait unsent for the client; the server makes the
// socket's send buffer about this small.
inline constexpr int SEND_BACKLOG_MAX = 32768;
// A client whose unsent data stays above half the bound this long reads
// nothing any more: the server ends its connection.
inline constexpr uint64_t SEND_STALL_MS = 3000;

// The server's watch over what waits unsent for its client.
struct SendBacklog {
  bool above = false;  // above half the bound at the last look
  uint64_t sinceMs = 0;  // since then
};
// Takes the unsent bytes at nowMs; true once they stayed above half the
// bound for more than SEND_STALL_MS. A failed reading (-1) counts as none
// unsent.
bool sendBacklogStalled(SendBacklog& backlog, int unsent, uint64_t nowMs);

// The header of an unmasked binary frame (0x82) for a payload of length
// bytes: the short form up to 125, the 16-bit form above. Returns the
// header's size (2 or 4), or 0 when length does not fit either form.
size_t frameHeader(uint8_t* out, size_t length, uint8_t b0 = 0x82);

// A spectrum line's pieces: SPECTRUM_PIECE bytes each, every piece a
// frame of SPECTRUM_FRAME bytes.
inline constexpr int SPECTRUM_PIECE = 512;
inline constexpr int SPECTRUM_FRAME = 4 + 2 + 4 + 4 + SPECTRUM_PIECE;
// Fills frame with the piece of line at offset (padding past the line's
// end with zeros).
void spectrumPiece(uint8_t* frame, const unsigned char* line, int length, int offset);
