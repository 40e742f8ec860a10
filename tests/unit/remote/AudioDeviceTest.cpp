// The two audio threads on the bench's real-time sound devices: the
// playback thread plays the ring (through the callback driven by device
// readiness, since the bench's device has no asynchronous handler),
// closes when the client leaves and ends with its
// setting; the capture thread reads the bench's source; a device that
// cannot be opened ends its thread through the failure exit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "StationTest.h"
#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "remote/Audio.h"

namespace {

// Zero crossings per second of the left channel of 16-bit stereo bytes.
double crossingsPerSecond(const std::string& raw, size_t fromFrame) {
  const size_t frames = raw.size() / 4;
  int16_t prev = 0;
  long crossings = 0;
  size_t used = 0;
  for (size_t f = fromFrame; f < frames; f++) {
    int16_t s;
    std::memcpy(&s, raw.data() + 4 * f, 2);
    if (f > fromFrame && prev < 0 && s >= 0) crossings++;
    prev = s;
    used++;
  }
  return used ? crossings / (used / 48000.0) : 0;
}

class AudioDeviceTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + root.path("etc/asound.conf")).c_str(), 1);
    w->core.running = 1;
    w->alarms.startupMute = 0;
    w->remote.chunkSamples = 480;
    w->remote.bufferChunks = 10;
    w->remote.audioBuffers = 20;
  }
  void setName(char* field, size_t size, const char* name) {
    std::memset(field, 0, size);
    std::memcpy(field, name, std::min(std::strlen(name), size - 1));
  }
  bool waitFor(const std::function<bool()>& cond, double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      sleepMsUninterrupted(20);
    }
    return cond();
  }
  size_t playedBytes() { return root.read("var/log/playback.raw").size(); }
};

}  // namespace

TEST_F(AudioDeviceTest, PlaybackPlaysTheRingOnTheBenchDeviceAndClosesWhenTheClientLeaves) {
  setName(w->setup->AudioOut, sizeof w->setup->AudioOut, "benchout");
  w->setup->EnableWrite = '1';
  std::thread t(th_scrivi, w);
  ASSERT_TRUE(waitFor([&] { return w->remote.playbackArmed.load() == 1; })) << sys();
  EXPECT_EQ(PlaybackDeviceOpen(w), 1);
  EXPECT_NE(sys().find("output audio interface benchout opened"), std::string::npos);

  // A client's 1 kHz tone, a 10 ms chunk every 10 ms, as the server keeps
  // it.
  w->remote.audioCompress = 0;
  w->remote.clientAuthorized = 1;
  std::atomic<bool> stop{false};
  std::thread client([&] {
    auto start = std::chrono::steady_clock::now();
    for (int c = 0; !stop.load() && c < 300; c++) {
      std::vector<int16_t> chunk(480 * 2);
      for (int f = 0; f < 480; f++)
        chunk[2 * f] = chunk[2 * f + 1] =
            static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * (c * 480 + f) / 48000));
      if (StoreClientAudioChunk(w, reinterpret_cast<unsigned char*>(chunk.data()), 480 * 4))
        PublishClientAudioChunk(w);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (c + 1)));
    }
  });
  ASSERT_TRUE(waitFor([&] { return sys().find("th_scrivi pcm callback started") != std::string::npos; })) << sys();
  EXPECT_NE(sys().find("has no asynchronous handler"), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return playedBytes() >= 48000u * 4; })) << "a second of sound";
  stop = true;
  client.join();
  std::string raw = root.read("var/log/playback.raw");
  size_t first = 0;
  while (first < raw.size() / 4 && raw[4 * first] == 0 && raw[4 * first + 1] == 0) first++;
  ASSERT_LT(first + 24000, raw.size() / 4) << "the tone was heard";
  EXPECT_NEAR(crossingsPerSecond(raw.substr(0, (first + 24000) * 4), first), 1000.0, 20.0);

  // The client goes: the device is drained and closed, and the thread
  // waits for the next one with the device open again.
  w->remote.clientAuthorized = 0;
  ASSERT_TRUE(waitFor([&] { return sys().find("th_scrivi output audio interface closed") != std::string::npos; }));
  w->setup->EnableWrite = '0';
  t.join();
  EXPECT_EQ(ExistError(w, ERR_AUDIO_WRITE), 0);
  EXPECT_EQ(sys().find("th_scrivi ERR"), std::string::npos) << sys();
}

TEST_F(AudioDeviceTest, CaptureReadsTheBenchsSourceAndEndsWithItsSetting) {
  root.write("var/bench/audio-source", "tone 750 0.5\n");
  setName(w->setup->AudioIn, sizeof w->setup->AudioIn, "benchin");
  setName(w->setup->InChannels, sizeof w->setup->InChannels, "2");
  w->remote.chunkSamplesCapture = 480;
  w->setup->EnableRead = '1';
  std::thread t(th_leggi, w);
  ASSERT_TRUE(waitFor([&] { return root.exists("var/log/capture.start"); })) << sys();
  EXPECT_NE(sys().find("capture audio interface benchin opened"), std::string::npos);
  EXPECT_NE(root.read("var/log/commands.log").find("myamixer"), std::string::npos);
  EXPECT_EQ(w->remote.captureChannels.load(), 2);
  w->setup->EnableRead = '0';
  t.join();
  EXPECT_NE(sys().find("capture audio interface closed"), std::string::npos) << sys();
  EXPECT_NE(err().find("th_leggi END\n"), std::string::npos);
  EXPECT_EQ(ExistError(w, ERR_AUDIO_READ), 0);
}

TEST_F(AudioDeviceTest, ADeviceThatCannotBeOpenedEndsItsThreadThroughTheExit) {
  setName(w->setup->AudioIn, sizeof w->setup->AudioIn, "nosuchdevice");
  w->setup->EnableRead = '1';
  th_leggi(w);  // a hundred attempts 100 ms apart, then the exit
  EXPECT_NE(sys().find("cannot open capture audio device 'nosuchdevice' ("), std::string::npos) << sys();
  EXPECT_NE(sys().find("after 100/10\""), std::string::npos);
  EXPECT_NE(err().find("th_leggi ERR\n"), std::string::npos);
  EXPECT_EQ(ExistError(w, ERR_AUDIO_READ), 1);
  EXPECT_EQ(w->setup->EnableRead.load(), '0');
  EXPECT_EQ(w->remote.remoteRestart.load(), 1);
}
