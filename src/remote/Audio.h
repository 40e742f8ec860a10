// Remote audio: the capture thread (the transceiver's receive audio to the
// client), the playback thread and its period callback (the client's
// transmit audio to the transceiver, through the playback ring and a small
// jitter buffer).
#pragma once

#include "remote/PlayRing.h"

struct Works;

// The playback ring: 200 slots of at most 960 stereo 16-bit frames, slot k
// at k x 960 frames whatever the chunk (a slot keeps its place when a
// client changes its chunk length); the callback plays it in periods of 48
// frames.
inline constexpr int RING_SLOT_BYTES = RING_MAX_CHUNK * 4;
inline constexpr int RING_BYTES = RING_SLOTS * RING_SLOT_BYTES;
inline constexpr int PERIOD_BYTES = PERIOD_FRAMES * 4;

void th_leggi(Works* works);
void th_scrivi(Works* works);

// The playback device's period callback; data is works.
void MyRecCallback(void* data);

// The failure exits of the two threads.
void ExitAUDIOread(Works* works);
void ExitAUDIOwrite(Works* works);

// Stores one chunk of the client's transmit audio into the slot of chunk
// ringWriteIdx (chunkSamples stereo frames): decoded with the shared Opus
// decoder when audioCompress is non-zero (silence when decoding fails),
// copied as it is otherwise. The server calls it for every "SO" chunk it
// keeps, then moves the ring (PublishClientAudioChunk). False when there
// is no ring, or when it is full (the reader a whole ring behind): the
// chunk is not stored.
bool StoreClientAudioChunk(Works* works, const unsigned char* payload, int length);

// The writer's step after a stored chunk: the slot is stamped with its
// chunk, the write position moves on, and the lead is checked: once the
// ring holds the depth, playbackReady is set. Only the server calls it.
void PublishClientAudioChunk(Works* works);

// Playback primes again from the chunk the server writes next: what the
// ring still holds is not played. Any thread may ask (the link when a
// transmission ends, the server for a new client, the playback thread for
// a new device pass).
void RequestPlaybackRestart(Works* works);

// Non-zero while the playback device is open.
int PlaybackDeviceOpen(Works* works);

// What the period callback needs of the device; the board's and the
// bench's devices both come through the sound door, tests bring their own.
class PlaybackSink {
 public:
  virtual ~PlaybackSink() = default;
  virtual long avail() = 0;
  virtual long write(const void* frames, unsigned long count) = 0;
  virtual int prepare() = 0;
  // Starts a prepared device (after a recovery, once it holds what the
  // ring had).
  virtual int start() = 0;
  // The device buffer in frames.
  virtual long bufferFrames() = 0;
};

// One run of the period callback over sink: each period by the lead rule
// (remote/PlayRing.h): the ring's periods in order, each chunk once,
// silence while priming or after an underrun, only as much as keeps the
// device going; the trim and the re-centring at each wrap of the ring.
// Returns the frames written.
long PlaybackPeriods(Works* works, PlaybackSink& sink);

// Frames per chunk as the ring uses them: chunkSamples within 1..960.
int RingChunkFrames(Works* works);
