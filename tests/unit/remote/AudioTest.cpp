// The playback ring and its callback, driven over a small device that plays
// when the test says so, with numbered chunks (every frame carries its
// chunk's number and its own): the chunks in order and each once, silence
// after the last one whatever the ring's other slots hold, priming again
// after an underrun, a device error mended with what the ring holds, a
// change of chunk length, the wrap in steady running; the three threads
// that move the ring at full rate; and the store of the client's chunks,
// raw and Opus.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "StationTest.h"
#include "remote/Audio.h"

namespace {

// A device of `capacity` frames that plays only when told to, and records
// every frame it was given.
class Device : public PlaybackSink {
 public:
  explicit Device(long frames = 3840) : capacity(frames) {}
  long avail() override {
    if (!availErrors.empty()) {
      long e = availErrors.front();
      availErrors.pop_front();
      return e;
    }
    return capacity - queued;
  }
  long write(const void* frames, unsigned long count) override {
    if (!writeErrors.empty()) {
      long e = writeErrors.front();
      writeErrors.pop_front();
      return e;
    }
    auto* s = static_cast<const int16_t*>(frames);
    for (unsigned long i = 0; i < count; i++) got.emplace_back(s[2 * i], s[2 * i + 1]);
    queued += static_cast<long>(count);
    return static_cast<long>(count);
  }
  int prepare() override {
    prepares++;
    queued = 0;
    return 0;
  }
  int start() override {
    starts++;
    return 0;
  }
  long bufferFrames() override { return capacity; }
  void play(long frames) { queued = frames > queued ? 0 : queued - frames; }

  long capacity;
  long queued = 0;
  std::deque<long> availErrors, writeErrors;
  std::vector<std::pair<int16_t, int16_t>> got;
  int prepares = 0, starts = 0;
};

// One numbered chunk as the client sends it raw: left = chunk + 1, right =
// frame + 1 (silence is 0, 0).
std::vector<unsigned char> numbered(int chunk, int frames) {
  std::vector<unsigned char> b(static_cast<size_t>(frames) * 4);
  for (int f = 0; f < frames; f++) {
    int16_t l = static_cast<int16_t>(chunk + 1), r = static_cast<int16_t>(f + 1);
    std::memcpy(&b[static_cast<size_t>(f) * 4], &l, 2);
    std::memcpy(&b[static_cast<size_t>(f) * 4 + 2], &r, 2);
  }
  return b;
}

// What a device heard: the chunks in the order they began, with their
// frames counted; silence between them counted apart.
struct Heard {
  std::vector<int> chunks;    // each chunk as it began
  std::vector<int> frames;    // frames of it heard in a row
  bool framesInOrder = true;  // within a chunk, frame after frame
  long silence = 0;
};

Heard hear(const std::vector<std::pair<int16_t, int16_t>>& got, size_t from = 0) {
  Heard h;
  int expect = 0;
  for (size_t i = from; i < got.size(); i++) {
    auto [l, r] = got[i];
    if (l == 0 && r == 0) {
      h.silence++;
      continue;
    }
    int chunk = l - 1;
    if (h.chunks.empty() || h.chunks.back() != chunk) {
      h.chunks.push_back(chunk);
      h.frames.push_back(0);
      expect = r;
    }
    if (r != expect) h.framesInOrder = false;
    expect = r + 1;
    h.frames.back()++;
  }
  return h;
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; i++) v.push_back(i);
  return v;
}

class AudioTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ring.assign(RING_BYTES, 0);
    w->remote.playbackRing = reinterpret_cast<int16_t*>(ring.data());
    w->remote.chunkSamples = 480;
    w->remote.bufferChunks = 10;
    w->remote.audioBuffers = 20;
    w->remote.audioCompress = 0;
    RequestPlaybackRestart(w);
  }
  void TearDown() override {
    w->remote.playbackRing = nullptr;
    StationTest::TearDown();
  }
  // The client's chunks from..to-1, numbered, as the server keeps them.
  void send(int from, int to, int frames = 480) {
    for (int c = from; c < to; c++) {
      auto b = numbered(c, frames);
      ASSERT_TRUE(StoreClientAudioChunk(w, b.data(), static_cast<int>(b.size())));
      PublishClientAudioChunk(w);
    }
  }

  // Plays `frames` a period at a time, the callback after each, as the
  // device would call it; the most the device held in highest.
  void run(Device& dev, long frames) {
    PlaybackPeriods(w, dev);
    for (long p = 0; p < frames; p += PERIOD_FRAMES) {
      dev.play(PERIOD_FRAMES);
      PlaybackPeriods(w, dev);
      highest = std::max(highest, dev.queued);
    }
  }

  // The client's chunks from..to-1 in real time: one each chunk's time.
  void steady(Device& dev, int from, int to) {
    for (int c = from; c < to; c++) {
      send(c, c + 1);
      run(dev, 480);
    }
  }

  std::vector<unsigned char> ring;
  long highest = 0;
};

}  // namespace

TEST_F(AudioTest, ChunksPlayInOrderEachOnceThenSilenceAndPrimeAgain) {
  Device dev;
  send(0, 12);
  EXPECT_EQ(w->remote.playbackReady.load(), 1);
  PlaybackPeriods(w, dev);
  EXPECT_EQ(dev.got.size(), 1920u) << "the device is filled to its mark, the rest waits in the ring";
  // The client has stopped: the device plays on, well past the last chunk.
  run(dev, 12 * 480 + 9600);
  Heard h = hear(dev.got);
  EXPECT_EQ(h.chunks, range(0, 12));
  for (int f : h.frames) EXPECT_EQ(f, 480);
  EXPECT_TRUE(h.framesInOrder);
  // Silence after the last chunk, only as much as keeps the device going,
  // however long it plays on; the ring's slots (which still hold chunks
  // 0..11) are not heard again.
  EXPECT_LE(highest, 1920 + PERIOD_FRAMES);
  run(dev, 48000);
  EXPECT_EQ(hear(dev.got).chunks, range(0, 12));

  // The client comes back, a chunk each chunk's time: nothing plays until
  // the depth is there again (the device's silence counts in it).
  size_t before = dev.got.size();
  steady(dev, 12, 17);
  EXPECT_TRUE(hear(dev.got, before).chunks.empty());
  steady(dev, 17, 22);
  run(dev, 9600);
  Heard again = hear(dev.got, before);
  EXPECT_EQ(again.chunks, range(12, 22));
  EXPECT_TRUE(again.framesInOrder);
  EXPECT_EQ(w->remote.playbackRead.load(), 22);
}

TEST_F(AudioTest, AnEmptyRingNeverFillsTheDevice) {
  // Priming, or an underrun: silence only up to the device's mark (half its
  // buffer), and the reader stays where it is.
  Device dev;
  w->remote.playbackRead = 0;
  PlaybackPeriods(w, dev);
  EXPECT_EQ(dev.got.size(), 1920u);
  EXPECT_EQ(hear(dev.got).silence, 1920);
  EXPECT_EQ(w->remote.playbackRead.load(), 0);
  // A device error with nothing in the ring: prepared, given silence up to
  // the same mark, started again.
  dev.availErrors = {-EPIPE};
  dev.got.clear();
  PlaybackPeriods(w, dev);
  EXPECT_NE(sys().find("prepare to output audio interface failed 0 (-32 - Broken pipe)"), std::string::npos);
  EXPECT_EQ(dev.prepares, 1);
  EXPECT_EQ(dev.starts, 1);
  EXPECT_EQ(dev.got.size(), 1920u);
  EXPECT_EQ(hear(dev.got).silence, 1920);
}

TEST_F(AudioTest, DeviceErrorsAreMendedWithWhatTheRingHolds) {
  Device dev;
  send(0, 12);
  PlaybackPeriods(w, dev);  // chunks 0..3 in the device
  // The device lost what it held: it gets the ring's next chunks up to its
  // mark, and is started again.
  dev.availErrors = {-EPIPE};
  PlaybackPeriods(w, dev);
  EXPECT_EQ(dev.prepares, 1);
  EXPECT_EQ(dev.starts, 1);
  EXPECT_EQ(dev.queued, 1920);
  EXPECT_EQ(hear(dev.got).chunks, range(0, 8));
  EXPECT_EQ(hear(dev.got).silence, 0);

  // An underrun on a write: the same period is written again, nothing lost.
  send(12, 20);
  dev.play(3840);
  dev.writeErrors = {-EPIPE};
  PlaybackPeriods(w, dev);
  EXPECT_EQ(dev.prepares, 2);
  EXPECT_EQ(dev.starts, 2);
  Heard h = hear(dev.got);
  EXPECT_EQ(h.chunks, range(0, 12));
  for (int f : h.frames) EXPECT_EQ(f, 480);

  // Any other error ends the run; the position stays.
  clearErr();
  int read = w->remote.playbackRead.load();
  size_t heard = dev.got.size();
  dev.play(3840);
  dev.writeErrors = {-EIO};
  PlaybackPeriods(w, dev);
  EXPECT_NE(err().find("Mic 3 send error -5"), std::string::npos);
  EXPECT_EQ(dev.got.size(), heard);
  EXPECT_EQ(w->remote.playbackRead.load(), read);
}

TEST_F(AudioTest, ARestartDropsWhatTheRingHoldsAndPrimesAfresh) {
  // The end of a transmission: the chunks still in the ring are old.
  Device dev;
  send(0, 12);
  PlaybackPeriods(w, dev);  // chunks 0..3 in the device
  RequestPlaybackRestart(w);
  EXPECT_EQ(w->remote.playbackReady.load(), 0);
  steady(dev, 12, 25);
  run(dev, 20000);
  std::vector<int> want = range(0, 4);
  for (int c : range(12, 25)) want.push_back(c);
  EXPECT_EQ(hear(dev.got).chunks, want);
}

TEST_F(AudioTest, TheChunkLengthMayChangeBetweenChunks) {
  Device dev;
  w->remote.chunkSamples = 240;
  send(0, 5, 240);
  w->remote.chunkSamples = 480;
  send(5, 13, 480);
  run(dev, 12000);
  Heard h = hear(dev.got);
  EXPECT_EQ(h.chunks, range(0, 13));
  for (size_t i = 0; i < h.frames.size(); i++) EXPECT_EQ(h.frames[i], i < 5 ? 240 : 480) << i;
  EXPECT_TRUE(h.framesInOrder);
}

TEST_F(AudioTest, SteadyRunningAcrossTheWrapsLosesNothingAndTrimsNothing) {
  // A client in step with the device: 600 chunks pass the ring's start
  // three times; a depth change made before the audio came is the depth
  // primed to, so the wrap finds nothing to re-centre either.
  Device dev;
  w->remote.bufferChanged = 1;
  root.write("var/log/syslog.log", "");
  send(0, 10);
  for (int c = 10; c < 610; c++) {
    PlaybackPeriods(w, dev);
    dev.play(480);
    send(c, c + 1);
  }
  PlaybackPeriods(w, dev);
  EXPECT_EQ(w->remote.bufferChanged.load(), 0);
  Heard h = hear(dev.got);
  EXPECT_EQ(h.chunks, range(0, static_cast<int>(h.chunks.size())));
  EXPECT_GE(h.chunks.size(), 600u);
  EXPECT_EQ(h.silence, 0);
  std::string log = sys();
  EXPECT_EQ(log.find("too much sound"), std::string::npos) << log;
  EXPECT_EQ(log.find("sound exausted"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

TEST_F(AudioTest, AClientClockOffByFivePercentKeepsABoundedDelay) {
  // The lead (ring and device) after each chunk, with a client 5 % fast
  // and 5 % slow against the device: within half and one and a half
  // depths, and every chunk heard is heard in order.
  for (double rate : {1.05, 0.95}) {
    SetUp();
    Device dev;
    send(0, 10);
    double due = 0;
    int sent = 10;
    long lowest = 1 << 30, highest = 0;
    for (int step = 0; step < 4000; step++) {  // 4000 periods of 48 frames
      PlaybackPeriods(w, dev);
      dev.play(48);
      due += rate * 48.0 / 480.0;
      while (due >= 1.0) {
        send(sent, sent + 1);
        sent++;
        due -= 1.0;
        if (step > 200) {
          long lead = static_cast<long>(chunkDistance(static_cast<uint32_t>(w->remote.playbackWrite.load()),
                                                      static_cast<uint32_t>(w->remote.playbackRead.load()))) *
                          480 -
                      w->remote.playbackReadFrame.load() + dev.queued;
          lowest = std::min(lowest, lead);
          highest = std::max(highest, lead);
        }
      }
    }
    EXPECT_GE(lowest, 4800 / 2) << rate;
    EXPECT_LE(highest, 4800 * 3 / 2) << rate;
    Heard h = hear(dev.got);
    for (size_t i = 1; i < h.chunks.size(); i++) ASSERT_LT(h.chunks[i - 1], h.chunks[i]) << rate;
    EXPECT_TRUE(h.framesInOrder) << rate;
    TearDown();
  }
}

TEST_F(AudioTest, TheThreeThatMoveTheRingAtFullRate) {
  // The server writing, the callback playing and the link restarting, as
  // fast as they can: what is heard is in order and nothing twice.
  w->remote.chunkSamples = 48;
  w->remote.bufferChunks = 2;
  std::atomic<bool> done{false};
  Device dev(480);
  std::thread reader([&] {
    while (!done.load()) {
      PlaybackPeriods(w, dev);
      dev.play(96);
    }
  });
  std::thread link([&] {
    while (!done.load()) {
      RequestPlaybackRestart(w);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int c = 0; c < 20000; c++) {
    auto b = numbered(c % 30000, 48);
    while (!StoreClientAudioChunk(w, b.data(), static_cast<int>(b.size()))) std::this_thread::yield();
    PublishClientAudioChunk(w);
  }
  done = true;
  reader.join();
  link.join();
  Heard h = hear(dev.got);
  ASSERT_FALSE(h.chunks.empty());
  for (size_t i = 1; i < h.chunks.size(); i++) ASSERT_LT(h.chunks[i - 1], h.chunks[i]) << i;
  EXPECT_TRUE(h.framesInOrder);
}

TEST_F(AudioTest, ClientChunksLandInTheirSlotRawOrDecoded) {
  // Raw: byte for byte into the slot of chunk ringWriteIdx (slots 960
  // frames apart whatever the chunk).
  std::vector<unsigned char> raw(480 * 4);
  for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<unsigned char>(i * 7);
  w->remote.playbackWrite = 203;
  w->remote.playbackRead = 200;
  ASSERT_TRUE(StoreClientAudioChunk(w, raw.data(), static_cast<int>(raw.size())));
  EXPECT_EQ(std::memcmp(&ring[3 * RING_SLOT_BYTES], raw.data(), raw.size()), 0);

  // A short chunk is made up with silence, not with the slot's old sound.
  std::memset(&ring[4 * RING_SLOT_BYTES], 0x44, RING_SLOT_BYTES);
  w->remote.playbackWrite = 204;
  ASSERT_TRUE(StoreClientAudioChunk(w, raw.data(), 100 * 4));
  EXPECT_EQ(std::memcmp(&ring[4 * RING_SLOT_BYTES], raw.data(), 400), 0);
  for (int i = 400; i < 480 * 4; i++) ASSERT_EQ(ring[4 * RING_SLOT_BYTES + i], 0) << i;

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
  w->remote.playbackWrite = 205;
  ASSERT_TRUE(StoreClientAudioChunk(w, packet, len));
  std::vector<int16_t> want(480 * 2);
  ASSERT_EQ(opus_decode(theirs, packet, len, want.data(), 480, 0), 480);
  const size_t at = 5 * RING_SLOT_BYTES;
  for (int i = 0; i < 960; i++) {
    int16_t s = static_cast<int16_t>(ring[at + 2 * i] | (ring[at + 2 * i + 1] << 8));
    ASSERT_EQ(s, want[i]) << i;
  }

  // A packet the decoder refuses costs that slot its sound.
  std::memset(&ring[6 * RING_SLOT_BYTES], 0x33, 480 * 4);
  w->remote.playbackWrite = 206;
  const unsigned char junk[3] = {0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(StoreClientAudioChunk(w, junk, sizeof junk));
  for (int i = 0; i < 480 * 4; i++) ASSERT_EQ(ring[6 * RING_SLOT_BYTES + i], 0) << i;

  // A reader a whole ring behind keeps its slots: nothing is stored.
  w->remote.audioCompress = 0;
  std::memset(&ring[7 * RING_SLOT_BYTES], 0x22, RING_SLOT_BYTES);
  w->remote.playbackWrite = 207;
  w->remote.playbackRead = 9;
  EXPECT_FALSE(StoreClientAudioChunk(w, raw.data(), static_cast<int>(raw.size())));
  EXPECT_EQ(ring[7 * RING_SLOT_BYTES], 0x22);

  w->remote.opusDecoder = nullptr;
  opus_decoder_destroy(mine);
  opus_decoder_destroy(theirs);
  opus_encoder_destroy(enc);
}

TEST_F(AudioTest, TheLastSlotOfTheLongestChunkEndsAtTheRingsEnd) {
  w->remote.chunkSamples = 5000;  // held to 960
  std::vector<unsigned char> raw(5000 * 4, 0x5A);
  w->remote.playbackWrite = RING_SLOTS - 1;
  w->remote.playbackRead = RING_SLOTS - 1;
  ASSERT_TRUE(StoreClientAudioChunk(w, raw.data(), static_cast<int>(raw.size())));
  EXPECT_EQ(ring[RING_BYTES - 1], 0x5A);
  EXPECT_EQ(ring[(RING_SLOTS - 1) * 960 * 4 - 1], 0);
}
