// The playback ring's positions and the lead rule, apart from the device
// and the threads: plain values in, a decision out.
//
// The writer's and the reader's positions are chunk counters that run on
// modulo RING_CHUNK_SPAN (a multiple of the slots, so a chunk keeps its
// slot across the counter's wrap). The lead is the audio queued ahead of
// the play-out point: what the ring holds past the reader plus what the
// device still has to play. The device is kept at a mark (half its buffer,
// or the depth when that is less) and the rest waits in the ring, where
// the rule sees it. Whenever the device is below its mark, the callback
// asks:
//   - priming: silence until the lead reaches the depth;
//   - the lead above the depth plus the margin: the oldest audio goes, the
//     lead back to the depth (a client whose clock runs fast);
//   - the ring holds less than one period: silence, and priming again to
//     the depth (an underrun); the scrap left goes, the stream has broken;
//   - the lead below the depth less the margin: one chunk of silence is
//     padded in, and no other until the writer has moved on (a client
//     whose clock runs slow; a client that stopped has its last chunks
//     heard straight);
//   - otherwise the next period of the ring, each chunk once.
#pragma once

#include <cstdint>

inline constexpr int RING_SLOTS = 200;
inline constexpr int RING_MAX_CHUNK = 960;
inline constexpr int PERIOD_FRAMES = 48;
inline constexpr uint32_t RING_CHUNK_SPAN = RING_SLOTS * (1u << 23);

// The chunk after c.
uint32_t nextChunk(uint32_t c);
// c moved by n chunks (n may be negative).
uint32_t chunkAdd(uint32_t c, int32_t n);
// How many chunks a is ahead of b: negative when a is behind.
int32_t chunkDistance(uint32_t a, uint32_t b);
inline int ringSlot(uint32_t chunk) { return static_cast<int>(chunk % RING_SLOTS); }

// The bounds of the rule, all in frames.
struct LeadLimits {
  int32_t chunk = 0;   // frames per chunk
  int32_t depth = 0;   // the jitter buffer: depth chunks
  int32_t margin = 0;  // how far the lead may stray from the depth
  int32_t low = 0;     // the device's mark: below it, it gets a period now
  int32_t period = PERIOD_FRAMES;
};

// depthChunks as the client or the settings give it (held to 1..120 so
// that the depth and its margin stay inside the ring), the chunk in
// frames, the device buffer in frames.
LeadLimits leadLimits(int depthChunks, int chunkFrames, long deviceFrames);

// What the reader keeps between periods.
struct LeadState {
  bool priming = true;
  int32_t padLeft = 0;     // frames of silence still to pad
  int32_t padWriter = -1;  // the writer's chunk at the last pad (-1: none since priming)
};

enum class LeadStep {
  Play,     // one period of the ring
  Silence,  // one period of silence; the reader stays
  Wait,     // nothing now: the device is at its mark
};

struct LeadDecision {
  LeadStep step = LeadStep::Wait;
  bool resync = false;      // the reader was past the writer: it goes back to the writer
  int32_t drop = 0;         // frames of the oldest audio to skip before the step
  bool underrun = false;    // the ring ran dry: priming again
  bool padStarted = false;  // a chunk of silence begins
};

// ringLead: frames the ring holds past the reader (negative when the
// reader is past the writer); queued: frames the device still has to play;
// writer: the writer's chunk counter.
LeadDecision decideLead(int32_t ringLead, int32_t queued, uint32_t writer, const LeadLimits& limits, LeadState& state);
