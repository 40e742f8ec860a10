// The playback ring's positions and its lead rule as plain values: counters
// that tell a writer ahead from one behind, across the counters' wrap too,
// and the rule's step for each lead.
#include <gtest/gtest.h>

#include "remote/PlayRing.h"

TEST(PlayRing, CountersTellAheadFromBehindAcrossTheirWrap) {
  const uint32_t last = RING_CHUNK_SPAN - 1;
  struct Case {
    uint32_t a, b;
    int32_t distance;
  } cases[] = {
      {5, 2, 3},    {2, 5, -3},  // behind by 3 is not ahead by 197
      {2, last, 3}, {last, 2, -3}, {197, 0, 197}, {0, 197, -197},
  };
  for (const Case& c : cases) EXPECT_EQ(chunkDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
  EXPECT_EQ(nextChunk(last), 0u);
  EXPECT_EQ(chunkAdd(1, -3), RING_CHUNK_SPAN - 2);
  EXPECT_EQ(chunkAdd(last, 4), 3u);
  // A chunk keeps its slot when the counter wraps: the slots run on.
  EXPECT_EQ(ringSlot(last), RING_SLOTS - 1);
  EXPECT_EQ(ringSlot(nextChunk(last)), 0);
}

TEST(PlayRing, TheLimitsFollowTheDepthAndStayInsideTheRing) {
  struct Case {
    int depthChunks, chunk;
    long device;
    int32_t depth, margin, low;
  } cases[] = {
      // Ten 10 ms chunks, a device of 20 x 192 frames.
      {10, 480, 3840, 4800, 1200, 1920},
      // Two chunks of margin for a shallow buffer, half the depth at most.
      {4, 480, 3840, 1920, 960, 1920},
      {1, 480, 3840, 480, 240, 480},
      // No depth (or a negative one) is one chunk; more than 120 is 120.
      {0, 240, 768, 240, 120, 240},
      {-4, 240, 768, 240, 120, 240},
      {199, 960, 3840, 120 * 960, 30 * 960, 1920},
      // The device cushion is at least one device period.
      {6, 240, 768, 1440, 480, 384},
      {1, 48, 768, 48, 24, 192},
  };
  for (const Case& c : cases) {
    LeadLimits l = leadLimits(c.depthChunks, c.chunk, c.device);
    EXPECT_EQ(l.depth, c.depth) << c.depthChunks << " " << c.chunk;
    EXPECT_EQ(l.margin, c.margin) << c.depthChunks << " " << c.chunk;
    EXPECT_EQ(l.low, c.low) << c.depthChunks << " " << c.chunk;
    // The trim at the ring's wrap (two depths ahead) lies beyond the rule.
    EXPECT_LT(l.depth + l.margin, 2 * l.depth + 1);
  }
}

TEST(PlayRing, TheLeadRuleStepByStep) {
  // 10 ms chunks, a depth of 10, a device of 3840 frames: depth 4800,
  // margin 1200, the device's mark 1920 frames.
  const LeadLimits l = leadLimits(10, 480, 3840);
  const int32_t P = PERIOD_FRAMES;
  const uint32_t last = RING_CHUNK_SPAN - 1;
  struct Case {
    const char* what;
    int32_t ringLead, queued;
    bool priming;
    int32_t padLeft;
    LeadStep step;
    int32_t drop;
    bool resync, underrun, primingAfter;
    int32_t padAfter;
  } cases[] = {
      {"reader 3 periods past the writer, device full", -3 * P, 3800, false, 0, LeadStep::Wait, 0, true, false, false,
       0},
      {"reader 3 periods past the writer, device low", -3 * P, 100, false, 0, LeadStep::Silence, 0, true, true, true,
       0},
      {"empty ring, device still playing", 0, 3000, false, 0, LeadStep::Wait, 0, false, false, false, 0},
      {"empty ring, device low: an underrun", 0, 1000, false, 0, LeadStep::Silence, 0, false, true, true, 0},
      // The scrap of a broken stream goes with the underrun.
      {"less than a period, device low", P - 1, 1000, false, 0, LeadStep::Silence, P - 1, false, true, true, 0},
      {"one period, the device at its mark", P, 1920, false, 0, LeadStep::Wait, 0, false, false, false, 0},
      {"one period, the device low, the lead short", P, 1900, false, 0, LeadStep::Silence, 0, false, false, false,
       480 - P},
      {"the depth", 4800, 0, false, 0, LeadStep::Play, 0, false, false, false, 0},
      {"depth and margin", 4800, 1200, false, 0, LeadStep::Play, 0, false, false, false, 0},
      {"depth, margin and one: the oldest go", 4800 + 1201, 0, false, 0, LeadStep::Play, 1201, false, false, false, 0},
      {"far ahead with the device at its mark", 190 * 480, 3800, false, 0, LeadStep::Wait, 190 * 480 - 1000, false,
       false, false, 0},
      {"priming, short, device low", 4320, 0, true, 0, LeadStep::Silence, 0, false, false, true, 0},
      {"priming, short, device playing", 2000, 2000, true, 0, LeadStep::Wait, 0, false, false, true, 0},
      {"priming reaches the depth", 4800, 0, true, 0, LeadStep::Play, 0, false, false, false, 0},
      {"priming counts the device's sound", 2900, 1900, true, 0, LeadStep::Play, 0, false, false, false, 0},
      {"below depth less margin: a chunk of silence", 960, 1000, false, 0, LeadStep::Silence, 0, false, false, false,
       480 - P},
      {"padding goes on", 4800, 0, false, 2 * P, LeadStep::Silence, 0, false, false, false, P},
      {"padding ends", 4800, 0, false, 10, LeadStep::Silence, 0, false, false, false, 0},
  };
  for (const Case& c : cases) {
    LeadState st;
    st.priming = c.priming;
    st.padLeft = c.padLeft;
    LeadDecision d = decideLead(c.ringLead, c.queued, 1000, l, st);
    EXPECT_EQ(d.step, c.step) << c.what;
    EXPECT_EQ(d.drop, c.drop) << c.what;
    EXPECT_EQ(d.resync, c.resync) << c.what;
    EXPECT_EQ(d.underrun, c.underrun) << c.what;
    EXPECT_EQ(st.priming, c.primingAfter) << c.what;
    EXPECT_EQ(st.padLeft, c.padAfter) << c.what;
  }

  // No second pad until the writer has moved: a client that stopped is
  // heard to its last chunk; one that runs slow gets a chunk each time.
  {
    LeadState st;
    st.priming = false;
    EXPECT_TRUE(decideLead(960, 1000, 1000, l, st).padStarted);
    for (int i = 0; i < 9; i++) EXPECT_EQ(decideLead(960, 1000, 1000, l, st).step, LeadStep::Silence) << i;
    for (int i = 0; i < 10; i++) EXPECT_EQ(decideLead(960, 1000, 1000, l, st).step, LeadStep::Play) << i;
    EXPECT_TRUE(decideLead(960, 1000, 1001, l, st).padStarted);
  }

  // After the counters' wrap the lead is what the writer really has.
  struct Wrap {
    uint32_t writer, reader;
    LeadStep step;
    int32_t drop;
  } wraps[] = {
      {3, last - 6, LeadStep::Play, 0},                 // ten chunks ahead
      {3, last - 14, LeadStep::Play, 18 * 480 - 4800},  // eighteen: back to ten
      {last - 6, 3, LeadStep::Silence, 0},              // ten behind: nothing to play
  };
  for (const Wrap& c : wraps) {
    LeadState st;
    st.priming = false;
    LeadDecision d = decideLead(chunkDistance(c.writer, c.reader) * 480, 0, c.writer, l, st);
    EXPECT_EQ(d.step, c.step) << c.writer << " " << c.reader;
    EXPECT_EQ(d.drop, c.drop) << c.writer << " " << c.reader;
  }
}
