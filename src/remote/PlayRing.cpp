#include "remote/PlayRing.h"

#include <algorithm>

namespace {

constexpr int MAX_DEPTH_CHUNKS = 120;
constexpr int32_t DEVICE_PERIOD = 4 * PERIOD_FRAMES;

}  // namespace

uint32_t nextChunk(uint32_t c) { return c + 1 >= RING_CHUNK_SPAN ? 0 : c + 1; }

uint32_t chunkAdd(uint32_t c, int32_t n) {
  int64_t v = (static_cast<int64_t>(c) + n) % static_cast<int64_t>(RING_CHUNK_SPAN);
  if (v < 0) v += RING_CHUNK_SPAN;
  return static_cast<uint32_t>(v);
}

int32_t chunkDistance(uint32_t a, uint32_t b) {
  int64_t d = (static_cast<int64_t>(a) - static_cast<int64_t>(b)) % static_cast<int64_t>(RING_CHUNK_SPAN);
  if (d < 0) d += RING_CHUNK_SPAN;
  if (d > static_cast<int64_t>(RING_CHUNK_SPAN / 2)) d -= RING_CHUNK_SPAN;
  return static_cast<int32_t>(d);
}

LeadLimits leadLimits(int depthChunks, int chunkFrames, long deviceFrames) {
  LeadLimits l;
  l.chunk = std::clamp(chunkFrames, 1, RING_MAX_CHUNK);
  l.depth = std::clamp(depthChunks, 1, MAX_DEPTH_CHUNKS) * l.chunk;
  // Two chunks or a quarter of the depth, whichever is more, so that
  // ordinary jitter never moves the reader; at most half the depth, so
  // that the delay stays within half and one and a half times it.
  l.margin = std::min(std::max(2 * l.chunk, l.depth / 4), l.depth / 2);
  // Half the device buffer keeps it playing through a late callback; a
  // shallower jitter buffer asks for less. The rest of the lead stays in
  // the ring, where the rule sees it.
  int32_t device = static_cast<int32_t>(std::clamp(deviceFrames, 0L, 1L << 20));
  l.low = std::max(DEVICE_PERIOD, std::min(device / 2, l.depth));
  if (device > 0) l.low = std::min(l.low, device);
  return l;
}

LeadDecision decideLead(int32_t ringLead, int32_t queued, uint32_t writer, const LeadLimits& l, LeadState& st) {
  LeadDecision d;
  if (ringLead < 0) {
    // The reader past the writer holds nothing: it is not far ahead.
    d.resync = true;
    ringLead = 0;
  }
  if (queued < 0) queued = 0;
  const int64_t lead = static_cast<int64_t>(ringLead) + queued;
  // The device is kept at its mark; below it, it wants a period now.
  const bool wanted = queued < l.low;

  if (st.priming) {
    if (lead < l.depth) {
      d.step = wanted ? LeadStep::Silence : LeadStep::Wait;
      return d;
    }
    st.priming = false;
    st.padLeft = 0;
    st.padWriter = -1;
  }
  int32_t ring = ringLead;
  if (lead > static_cast<int64_t>(l.depth) + l.margin) {
    d.drop = static_cast<int32_t>(std::min<int64_t>(ring, lead - l.depth));
    ring -= d.drop;
  }
  if (!wanted) {
    d.step = LeadStep::Wait;
    return d;
  }
  if (ring < l.period) {
    d.underrun = true;
    d.drop += ring;
    st.priming = true;
    st.padLeft = 0;
    d.step = LeadStep::Silence;
    return d;
  }
  if (st.padLeft > 0) {
    st.padLeft = st.padLeft > l.period ? st.padLeft - l.period : 0;
    d.step = LeadStep::Silence;
    return d;
  }
  if (lead - d.drop < static_cast<int64_t>(l.depth) - l.margin && st.padWriter != static_cast<int64_t>(writer)) {
    // One chunk of silence, this period its first.
    d.padStarted = true;
    st.padLeft = l.chunk > l.period ? l.chunk - l.period : 0;
    st.padWriter = static_cast<int32_t>(writer);
    d.step = LeadStep::Silence;
    return d;
  }
  d.step = LeadStep::Play;
  return d;
}
