// Remote audio: the capture thread (the transceiver's receive audio to the
// client), the playback thread and its period callback (the client's
// transmit audio to the transceiver, through the playback ring and a small
// jitter buffer).
#pragma once

struct Works;

// The playback ring: 200 slots of at most 960 stereo 16-bit frames; the
// callback plays it in periods of 48 frames.
inline constexpr int RING_SLOTS = 200;
inline constexpr int RING_MAX_CHUNK = 960;
inline constexpr int RING_BYTES = RING_SLOTS * RING_MAX_CHUNK * 4;
inline constexpr int PERIOD_FRAMES = 48;
inline constexpr int PERIOD_BYTES = PERIOD_FRAMES * 4;

void th_leggi(Works* works);
void th_scrivi(Works* works);

// The playback device's period callback; data is works.
void MyRecCallback(void* data);

// The failure exits of the two threads.
void ExitAUDIOread(Works* works);
void ExitAUDIOwrite(Works* works);

// Stores one chunk of the client's transmit audio into ring slot
// ringWriteIdx (the slot of chunkSamples stereo frames): decoded with the
// shared Opus decoder when audioCompress is non-zero (silence when
// decoding fails), copied as it is otherwise. The server calls it for
// every "SO" chunk it keeps, then moves the ring.
void StoreClientAudioChunk(Works* works, const unsigned char* payload, int length);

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
};

// One run of the period callback over sink: silence while the jitter
// buffer primes, then periods of the ring for as long as the device takes
// them, with the trim and the re-centring at each wrap of the ring.
void PlaybackPeriods(Works* works, PlaybackSink& sink);

// Frames per chunk as the ring uses them: chunkSamples within 1..960.
int RingChunkFrames(Works* works);
