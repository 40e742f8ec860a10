// The playback ring and its callback, driven over a small device that
// takes what the test lets it: silence while the jitter buffer primes, the
// periods in order, the trim of a client that runs ahead, the re-centring
// after a depth change, underruns; and the store of the client's chunks,
// raw and Opus, with a failed decode costing one chunk of silence.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "StationTest.h"
#include "remote/Audio.h"

namespace {

// A device that takes up to `room` frames per callback and records them.
class Device : public PlaybackSink {
 public:
  long avail() override {
    if (!availErrors.empty()) {
      long e = availErrors.front();
      availErrors.pop_front();
      return e;
    }
    return room;
  }
  long write(const void* frames, unsigned long count) override {
    if (!writeErrors.empty()) {
      long e = writeErrors.front();
      writeErrors.pop_front();
      return e;
    }
    auto* b = static_cast<const unsigned char*>(frames);
    got.insert(got.end(), b, b + count * 4);
    room -= static_cast<long>(count);
    return static_cast<long>(count);
  }
  int prepare() override {
    prepares++;
    return 0;
  }
  long room = 0;
  std::deque<long> availErrors, writeErrors;
  std::vector<unsigned char> got;
  int prepares = 0;
};

class AudioTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ring.assign(RING_BYTES, 0);
    w->remote.playbackRing = reinterpret_cast<int16_t*>(ring.data());
    w->remote.chunkSamples = 480;
    w->remote.bufferChunks = 10;
    w->remote.playbackReady = 0;
    w->remote.playbackRead = 0;
    w->remote.playbackWrite = 0;
  }
  void TearDown() override {
    w->remote.playbackRing = nullptr;
    StationTest::TearDown();
  }
  // Period p of the ring filled with the byte value v.
  void markPeriod(int p, unsigned char v) { std::memset(&ring[static_cast<size_t>(p) * PERIOD_BYTES], v, PERIOD_BYTES); }

  std::vector<unsigned char> ring;
};

}  // namespace

TEST_F(AudioTest, PrimingPlaysSilenceAndKeepsTheReadPositionAtZero) {
  for (int p = 0; p < 20; p++) markPeriod(p, 0x55);
  Device dev;
  dev.room = 10 * PERIOD_FRAMES + 20;  // ten periods and a remainder it must not take
  PlaybackPeriods(w, dev);
  ASSERT_EQ(dev.got.size(), 10u * PERIOD_BYTES);
  for (unsigned char b : dev.got) ASSERT_EQ(b, 0);
  EXPECT_EQ(w->remote.playbackRead.load(), 0);
}

TEST_F(AudioTest, ReadyPlaysThePeriodsInOrderAndChecksTheWriterAtTheWrap) {
  // 480-frame chunks: 2000 periods of 48 frames in the ring.
  w->remote.playbackReady = 1;
  for (int p = 0; p < 5; p++) markPeriod(p, static_cast<unsigned char>(p + 1));
  Device dev;
  dev.room = 5 * PERIOD_FRAMES;
  PlaybackPeriods(w, dev);
  ASSERT_EQ(dev.got.size(), 5u * PERIOD_BYTES);
  for (int p = 0; p < 5; p++) EXPECT_EQ(dev.got[static_cast<size_t>(p) * PERIOD_BYTES], p + 1) << p;
  EXPECT_EQ(w->remote.playbackRead.load(), 5);

  struct Case {
    int writer;
    int changed;
    int writerAfter;
    const char* logged;  // or nullptr
  } cases[] = {
      {25, 0, 10, "too much sound 20"},  // 25 ahead with a depth of 10: back to 10
      {20, 0, 10, "too much sound 20"},
      {19, 0, 19, nullptr},
      {0, 0, 0, "sound exausted"},
      {5, 1, 10, nullptr},  // a new depth re-centres the ring
  };
  for (const Case& c : cases) {
    root.write("var/log/syslog.log", "");
    w->remote.playbackRead = 1999;
    w->remote.playbackWrite = c.writer;
    w->remote.bufferChanged = c.changed;
    Device one;
    one.room = PERIOD_FRAMES;
    PlaybackPeriods(w, one);
    EXPECT_EQ(w->remote.playbackRead.load(), 0) << c.writer;
    EXPECT_EQ(w->remote.playbackWrite.load(), c.writerAfter) << c.writer;
    EXPECT_EQ(w->remote.bufferChanged.load(), 0) << c.writer;
    std::string log = sys();
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.writer;
    else
      EXPECT_TRUE(log.find("too much sound") == std::string::npos && log.find("sound exausted") == std::string::npos)
          << c.writer << log;
  }
}

TEST_F(AudioTest, TheRingLengthFollowsTheChunkAndLongChunksAreHeldToTheRing) {
  w->remote.playbackReady = 1;
  struct Case {
    int chunk, periods;
  } cases[] = {{480, 2000}, {240, 1000}, {960, 4000}, {2000, 4000}};
  for (const Case& c : cases) {
    w->remote.chunkSamples = c.chunk;
    w->remote.playbackRead = c.periods - 1;
    w->remote.playbackWrite = 3;
    Device dev;
    dev.room = PERIOD_FRAMES;
    PlaybackPeriods(w, dev);
    EXPECT_EQ(w->remote.playbackRead.load(), 0) << c.chunk;
  }
}

TEST_F(AudioTest, UnderrunsAreMendedOnTheSpotAndOtherErrorsEndTheRun) {
  w->remote.playbackReady = 1;
  markPeriod(0, 7);
  {
    Device dev;
    dev.room = 2 * PERIOD_FRAMES;
    dev.writeErrors = {-EPIPE};
    PlaybackPeriods(w, dev);
    EXPECT_EQ(dev.prepares, 1);
    ASSERT_GE(dev.got.size(), static_cast<size_t>(PERIOD_BYTES));
    EXPECT_EQ(dev.got[0], 7) << "the period is written again after the underrun";
  }
  {
    w->remote.playbackRead = 0;
    clearErr();
    Device dev;
    dev.room = 2 * PERIOD_FRAMES;
    dev.writeErrors = {-EIO};
    PlaybackPeriods(w, dev);
    EXPECT_TRUE(dev.got.empty());
    EXPECT_NE(err().find("Mic 3 send error -5"), std::string::npos);
    EXPECT_EQ(w->remote.playbackRead.load(), 0);
  }
  {
    root.write("var/log/syslog.log", "");
    Device dev;
    dev.room = PERIOD_FRAMES;
    dev.availErrors = {-EPIPE};
    PlaybackPeriods(w, dev);
    EXPECT_NE(sys().find("prepare to output audio interface failed 0 (-32 - Broken pipe)"), std::string::npos);
    EXPECT_EQ(dev.prepares, 1);
    EXPECT_EQ(dev.got.size(), static_cast<size_t>(PERIOD_BYTES)) << "one write after the prepare, then no room";
  }
}

TEST_F(AudioTest, ClientChunksLandInTheirSlotRawOrDecoded) {
  // Raw: byte for byte into slot ringWriteIdx.
  w->remote.audioCompress = 0;
  std::vector<unsigned char> raw(480 * 4);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<unsigned char>(i * 7);
  w->remote.playbackWrite = 3;
  StoreClientAudioChunk(w, raw.data(), static_cast<int>(raw.size()));
  EXPECT_EQ(std::memcmp(&ring[3 * 480 * 4], raw.data(), raw.size()), 0);

  // Opus: what our own decoder makes of the packet, low byte first.
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<int16_t> tone(480 * 2);
  for (int n = 0; n < 480; n++) tone[2 * n] = tone[2 * n + 1] = static_cast<int16_t>(8000 * std::sin(n * 0.1));
  unsigned char packet[4000];
  int len = opus_encode(enc, tone.data(), 480, packet, sizeof packet);
  ASSERT_GT(len, 0);
  OpusDecoder* mine = opus_decoder_create(48000, 2, &err);
  OpusDecoder* theirs = opus_decoder_create(48000, 2, &err);
  w->remote.opusDecoder = mine;
  w->remote.audioCompress = 1;
  w->remote.playbackWrite = 4;
  StoreClientAudioChunk(w, packet, len);
  std::vector<int16_t> want(480 * 2);
  ASSERT_EQ(opus_decode(theirs, packet, len, want.data(), 480, 0), 480);
  for (int i = 0; i < 960; i++) {
    int16_t s = static_cast<int16_t>(ring[4 * 480 * 4 + 2 * i] | (ring[4 * 480 * 4 + 2 * i + 1] << 8));
    ASSERT_EQ(s, want[i]) << i;
  }

  // A packet the decoder refuses costs that slot its sound.
  std::memset(&ring[5 * 480 * 4], 0x33, 480 * 4);
  w->remote.playbackWrite = 5;
  const unsigned char junk[3] = {0xFF, 0xFF, 0xFF};
  StoreClientAudioChunk(w, junk, sizeof junk);
  for (int i = 0; i < 480 * 4; i++) ASSERT_EQ(ring[5 * 480 * 4 + i], 0) << i;

  w->remote.opusDecoder = nullptr;
  opus_decoder_destroy(mine);
  opus_decoder_destroy(theirs);
  opus_encoder_destroy(enc);
}

TEST_F(AudioTest, TheLastSlotOfTheLongestChunkEndsAtTheRingsEnd) {
  w->remote.audioCompress = 0;
  w->remote.chunkSamples = 5000;  // held to 960
  std::vector<unsigned char> raw(5000 * 4, 0x5A);
  w->remote.playbackWrite = RING_SLOTS - 1;
  StoreClientAudioChunk(w, raw.data(), static_cast<int>(raw.size()));
  EXPECT_EQ(ring[RING_BYTES - 1], 0x5A);
  EXPECT_EQ(ring[(RING_SLOTS - 1) * 960 * 4 - 1], 0);
}
