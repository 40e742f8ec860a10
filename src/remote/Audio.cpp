#include "remote/Audio.h"

#include <opus/opus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Sound.h"
#include "remote/Frames.h"
#include "state/Works.h"

namespace {

constexpr int OPEN_ATTEMPTS = 100;
constexpr unsigned OPEN_PAUSE_MS = 100;
// The device takes audio in 192-frame blocks: four callback periods.
constexpr unsigned long DEVICE_PERIOD = 4 * PERIOD_FRAMES;

// The ring lives for the whole run: the server may still be storing a
// chunk when the playback thread ends, so it is never freed under it.
alignas(16) int16_t ring[RING_BYTES / 2];

// Silence for one period.
const unsigned char zerobuffer[768] = {};

bool running(Works* w) { return w->core.running.load() != 0; }

unsigned char* ringBytes(Works* w) { return reinterpret_cast<unsigned char*>(w->remote.playbackRing.load()); }

class DeviceSink final : public PlaybackSink {
 public:
  explicit DeviceSink(SoundDevice* dev) : dev_(dev) {}
  long avail() override { return soundAvail(dev_); }
  long write(const void* frames, unsigned long count) override { return soundWrite(dev_, frames, count); }
  int prepare() override { return soundPrepare(dev_); }

 private:
  SoundDevice* dev_;
};

// Opens name, trying OPEN_ATTEMPTS times OPEN_PAUSE_MS apart; the last
// error in *rc and the attempts made in *attempts on failure.
SoundDevice* openWithRetries(const char* name, SoundStream stream, int* rc, int* attempts) {
  SoundDevice* dev = nullptr;
  for (*attempts = 1;; ++*attempts) {
    *rc = soundOpen(&dev, name, stream);
    if (*rc == 0) return dev;
    if (*attempts >= OPEN_ATTEMPTS) return nullptr;
    sleepMs(OPEN_PAUSE_MS);
  }
}

const char* captureHwMessage(SoundHwStep step) {
  switch (step) {
    case SoundHwStep::Alloc: return "cannot allocate capture hardware parameter structure (%s)";
    case SoundHwStep::Init: return "cannot initialize capture hardware parameter structure (%s)";
    case SoundHwStep::Access: return "cannot set capture access type (%s)";
    case SoundHwStep::Format: return "cannot set capture sample format (%s)";
    case SoundHwStep::Rate: return "cannot set capture sample rate (%s)";
    case SoundHwStep::Channels: return "cannot set capture channel count (%s)";
    default: return "cannot set capture parameters (%s)";
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void logErrorText(const char* fmt, int code) { logError(fmt, soundError(code)); }
void logErrorSize(const char* fmt, unsigned long size, int code) {
  logError(fmt, static_cast<int>(size), soundError(code));
}
#pragma GCC diagnostic pop

// The hardware step that failed for playback, logged.
void logPlaybackHw(SoundHwStep step, int code, const SoundHwRequest& req) {
  switch (step) {
    case SoundHwStep::Alloc: return logErrorText("cannot allocate playback hardware parameter structure (%s)", code);
    case SoundHwStep::Init: return logErrorText("cannot initialize playback hardware parameter structure (%s)", code);
    case SoundHwStep::Resample: return logErrorText("th_scrivi cannot set playback resample to yes (%s)", code);
    case SoundHwStep::Access: return logErrorText("th_scrivi cannot set playback access type (%s)", code);
    case SoundHwStep::Format: return logErrorText("th_scrivi cannot set playback sample format (%s)", code);
    case SoundHwStep::Rate: return logErrorText("th_scrivi cannot set playback sample rate (%s)", code);
    case SoundHwStep::Channels: return logErrorText("Cannot set playback channel count (%s)", code);
    case SoundHwStep::BufferSize: return logErrorSize("th_scrivi Cannot set buffersize %d (%s)", req.bufferFrames, code);
    case SoundHwStep::PeriodSize: return logErrorSize("th_scrivi Cannot set periodsize %d (%s)", req.periodFrames, code);
    case SoundHwStep::Apply: return logErrorText("th_scrivi cannot set playback parameters (%s)", code);
  }
}

// One pass of the playback thread: device open to device closed. False
// after the failure exit.
bool playbackPass(Works* w, const char* name) {
  auto& r = w->remote;
  int rc = 0, attempts = 0;
  SoundDevice* dev = openWithRetries(name, SoundStream::Playback, &rc, &attempts);
  if (!dev) {
    logError("th_scrivi cannot open output audio device %s (%s)", name, soundError(rc));
    trace("cannot open output audio device %s (%s)\n", name, soundError(rc));
    ExitAUDIOwrite(w);
    return false;
  }
  r.playbackPcm = dev;
  logInfo("output audio interface %s opened", name);

  SoundHwRequest hw;
  hw.resample = true;
  hw.rate = static_cast<unsigned>(r.sampleRate.load());
  hw.channels = 2;
  hw.bufferFrames = static_cast<unsigned long>(r.audioBuffers.load()) * DEVICE_PERIOD;
  hw.periodFrames = DEVICE_PERIOD;
  SoundHwStep hwStep{};
  if ((rc = soundSetHardware(dev, hw, &hwStep, nullptr)) < 0) {
    logPlaybackHw(hwStep, rc, hw);
    ExitAUDIOwrite(w);
    return false;
  }
  r.playbackRing = ring;

  SoundSwStep swStep{};
  const long buffers = r.audioBuffers.load();
  const unsigned long threshold = buffers > 1 ? static_cast<unsigned long>(buffers - 1) * DEVICE_PERIOD : 0;
  rc = soundSetSoftware(dev, threshold, DEVICE_PERIOD, &swStep);
  r.playbackWrite = 0;
  r.playbackRead = 0;
  if (rc < 0) {
    if (swStep == SoundSwStep::Alloc)
      logErrorText("th_scrivi cannot allocate playback software parameter structure (%s)", rc);
    else if (swStep == SoundSwStep::StartThreshold)
      logError("th_scrivi start threshold not successful");
    else if (swStep == SoundSwStep::AvailMin)
      logError("th_scrivi avail min not successful");
    else
      logErrorText("th_scrivi cannot set playback parameters (%s)", rc);
    ExitAUDIOwrite(w);
    return false;
  }
  sleepMs(2);
  r.playbackArmed = 1;

  auto stay = [&] { return w->setup->EnableWrite.load() == '1' && running(w); };
  while (r.clientAuthorized.load() == 0 && stay()) sleepMs(10);
  if (!stay()) {
    r.playbackPcm = nullptr;
    soundClose(dev);
    return true;
  }
  while ((rc = soundPrepare(dev)) < 0 && stay()) {
    logErrorText("th_scrivi cannot prepare output audio interface for use (%s)", rc);
    sleepMs(1000);
  }
  // The jitter buffer fills before the device starts; shutdown or the end
  // of playback ends the wait too.
  while (r.playbackReady.load() == 0 && stay()) sleepMs(1);
  if (!stay()) {
    r.playbackPcm = nullptr;
    soundClose(dev);
    return true;
  }
  soundWrite(dev, ring, DEVICE_PERIOD);
  // A device without asynchronous notification (the bench's, any plugin)
  // gets the same callback from this thread, on the device's readiness:
  // one ring, one jitter buffer and one callback on the board and on the
  // bench.
  bool async = soundAddAsyncHandler(dev, MyRecCallback, w) == 0;
  if (!async) logInfo("th_scrivi: %s has no asynchronous handler, the callback follows its readiness", name);
  if (soundStart(dev) < 0) {
    logError("th_scrivi start handler not successful");
    ExitAUDIOwrite(w);
    return false;
  }
  logInfo("th_scrivi pcm callback started");
  while (r.clientAuthorized.load() != 0 && running(w)) {
    if (async) {
      sleepMs(10);
    } else {
      rc = soundWaitReady(dev, 10);
      if (rc != 0) MyRecCallback(w);
      if (rc < 0) sleepMs(10);
    }
  }
  logInfo("th_scrivi output audio interface to be stopped");
  soundRemoveAsyncHandler(dev);
  if ((rc = soundDrain(dev)) < 0) {
    logErrorText("th_scrivi cannot drain playback pcm handler (%s)", rc);
    ExitAUDIOwrite(w);
    return false;
  }
  r.playbackPcm = nullptr;
  soundClose(dev);
  logInfo("th_scrivi output audio interface closed");
  return true;
}

}  // namespace

int RingChunkFrames(Works* w) {
  int cs = w->remote.chunkSamples.load();
  return cs < 1 ? 1 : cs > RING_MAX_CHUNK ? RING_MAX_CHUNK : cs;
}

void PlaybackPeriods(Works* w, PlaybackSink& sink) {
  auto& r = w->remote;
  unsigned char* bytes = ringBytes(w);
  if (!bytes) return;
  int periods = RingChunkFrames(w) * RING_SLOTS / PERIOD_FRAMES;
  if (periods < 1) periods = 1;
  auto period = [&](int idx) { return bytes + static_cast<size_t>(idx % periods) * PERIOD_BYTES; };

  if (r.playbackReady.load() == 0) std::memcpy(period(r.playbackRead.load()), zerobuffer, PERIOD_BYTES);
  long avail = sink.avail();
  if (avail < 0) {
    logError("prepare to output audio interface failed %d (%d - %s)", r.playbackRead.load(), static_cast<int>(avail),
             soundError(static_cast<int>(avail)));
    sink.prepare();
    long rc = sink.write(period(r.playbackRead.load()), PERIOD_FRAMES);
    if (rc < 0) trace("Mic 1 send error %d (%s)\n", static_cast<int>(rc), soundError(static_cast<int>(rc)));
    avail = sink.avail();
  }
  while (avail >= PERIOD_FRAMES) {
    long rc = sink.write(period(r.playbackRead.load()), PERIOD_FRAMES);
    if (rc < PERIOD_FRAMES) {
      if (rc == soundUnderrunCode()) {
        sink.prepare();
        rc = sink.write(period(r.playbackRead.load()), PERIOD_FRAMES);
        if (rc < 0) trace("Mic 2 send error %d (%s)\n", static_cast<int>(rc), soundError(static_cast<int>(rc)));
      } else if (rc < 0) {
        trace("Mic 3 send error %d (%s)\n", static_cast<int>(rc), soundError(static_cast<int>(rc)));
        return;
      }
    }
    if (r.playbackReady.load() == 0) {
      r.playbackRead = 0;
    } else {
      int next = (r.playbackRead.load() + 1) % periods;
      r.playbackRead = next;
      if (next == 0) {
        const int depth = r.bufferChunks.load();
        if (r.playbackWrite.load() >= 2 * depth) {
          logInfo("too much sound %d", 2 * depth);
          r.playbackWrite = depth;
        } else if (r.playbackWrite.load() < 1) {
          logInfo("sound exausted");
        }
        if (r.bufferChanged.load() != 0) {
          r.bufferChanged = 0;
          r.playbackWrite = depth;
        }
      }
    }
    avail = sink.avail();
  }
}

void MyRecCallback(void* data) {
  auto* w = static_cast<Works*>(data);
  SoundDevice* dev = w->remote.playbackPcm.load();
  if (!dev) return;
  DeviceSink sink(dev);
  PlaybackPeriods(w, sink);
}

void StoreClientAudioChunk(Works* w, const unsigned char* payload, int length) {
  unsigned char* bytes = ringBytes(w);
  if (!bytes) return;
  const int frames = RingChunkFrames(w);
  int slot = w->remote.playbackWrite.load() % RING_SLOTS;
  if (slot < 0) slot = 0;
  unsigned char* dst = bytes + static_cast<size_t>(slot) * frames * 4;
  const size_t slotBytes = static_cast<size_t>(frames) * 4;
  if (w->remote.audioCompress.load() != 0) {
    int16_t pcm[RING_MAX_CHUNK * 2];
    int got = -1;
    if (OpusDecoder* dec = w->remote.opusDecoder) got = opus_decode(dec, payload, length, pcm, frames, 0);
    if (got < 0) {
      std::memset(dst, 0, slotBytes);
      return;
    }
    // Low byte first whatever the processor's order.
    for (int i = 0; i < got * 2; i++) {
      uint16_t v = static_cast<uint16_t>(pcm[i]);
      dst[2 * i] = static_cast<unsigned char>(v & 0xFF);
      dst[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
  } else {
    size_t n = length < 0 ? 0 : static_cast<size_t>(length);
    std::memcpy(dst, payload, n < slotBytes ? n : slotBytes);
  }
}

int PlaybackDeviceOpen(Works* w) { return w->remote.playbackPcm.load() != nullptr ? 1 : 0; }

void ExitAUDIOread(Works* w) {
  trace("th_leggi ERR\n");
  SoundDevice* dev = w->remote.capturePcm.exchange(nullptr);
  if (dev) {
    soundDrop(dev);
    soundDrain(dev);
  }
  AddErrore(w, ERR_AUDIO_READ);
  if (dev) soundClose(dev);
  w->remote.remoteRestart = 1;
  w->setup->EnableRead = '0';
}

void ExitAUDIOwrite(Works* w) {
  logError("th_scrivi ERR");
  trace("th_scrivi ERR\n");
  AddErrore(w, ERR_AUDIO_WRITE);
  SoundDevice* dev = w->remote.playbackPcm.exchange(nullptr);
  if (dev) soundClose(dev);
  w->remote.remoteRestart = 1;
  w->remote.playbackArmed = 0;
  w->setup->EnableWrite = '0';
}

void th_leggi(Works* w) {
  auto& r = w->remote;
  char name[sizeof w->setup->AudioIn + 1] = {};
  std::memcpy(name, w->setup->AudioIn, sizeof w->setup->AudioIn);
  char channels[sizeof w->setup->InChannels + 1] = {};
  std::memcpy(channels, w->setup->InChannels, sizeof w->setup->InChannels);
  int ch = static_cast<int>(std::strtol(channels, nullptr, 10));
  r.captureChannels = ch;
  soundSilenceLibrary();
  runShell(sysPath("/usr/bin/myamixer"));

  int rc = 0, attempts = 0;
  SoundDevice* dev = openWithRetries(name, SoundStream::Capture, &rc, &attempts);
  if (!dev) {
    logError("cannot open capture audio device '%s' (%s) after %d/10\"", name, soundError(rc), attempts);
    ExitAUDIOread(w);
    return;
  }
  r.capturePcm = dev;
  logInfo("capture audio interface %s opened", name);

  SoundHwRequest hw;
  hw.rate = static_cast<unsigned>(r.sampleRate.load());
  hw.channels = ch > 0 ? static_cast<unsigned>(ch) : 0;
  SoundHwStep step{};
  unsigned granted = hw.rate;
  if ((rc = soundSetHardware(dev, hw, &step, &granted)) < 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    logError(captureHwMessage(step), soundError(rc));
#pragma GCC diagnostic pop
    ExitAUDIOread(w);
    return;
  }
  r.sampleRate = static_cast<int32_t>(granted);
  logInfo("capture hardware parameters set: %u Hz, %d channels", granted, ch);
  if ((rc = soundPrepare(dev)) < 0) {
    logErrorText("cannot prepare capture audio interface for use (%s)", rc);
    ExitAUDIOread(w);
    return;
  }
  logInfo("capture audio interface prepared");

  // Room for the largest chunk in as many channels as the device has;
  // the sender reads each chunk as stereo.
  const int slots = (ch > 2 ? ch : 2) * RING_MAX_CHUNK;
  std::vector<int16_t> buffer(static_cast<size_t>(slots), 0);
  while (w->setup->EnableRead.load() == '1' && running(w)) {
    int frames = r.chunkSamplesCapture.load();
    if (frames < 1) frames = 1;
    if (frames > RING_MAX_CHUNK) frames = RING_MAX_CHUNK;
    long got = soundRead(dev, buffer.data(), static_cast<unsigned long>(frames));
    if (got < 0) {
      logErrorText("error reading pcm handler (%s)", static_cast<int>(got));
      ExitAUDIOread(w);
      return;
    }
    sendWebSockAudioFrame(w, buffer.data());
  }
  r.capturePcm = nullptr;
  if ((rc = soundDrop(dev)) < 0) {
    logErrorText("cannot drop capture pcm handler (%s)", rc);
    r.capturePcm = dev;
    ExitAUDIOread(w);
    return;
  }
  // A dropped capture stream has nothing left to drain; a device that
  // still says so is not a failure of the audio.
  rc = soundDrain(dev);
  if (rc < 0 && rc != -EBADFD) {
    logErrorText("cannot drain capture pcm handler (%s)", rc);
    r.capturePcm = dev;
    ExitAUDIOread(w);
    return;
  }
  logInfo("capture audio interface closed");
  soundClose(dev);
  w->setup->EnableRead = '0';
  trace("th_leggi END\n");
}

void th_scrivi(Works* w) {
  auto& r = w->remote;
  char name[sizeof w->setup->AudioOut + 1] = {};
  std::memcpy(name, w->setup->AudioOut, sizeof w->setup->AudioOut);
  std::memset(ring, 0, sizeof ring);
  r.playbackArmed = 0;
  sleepMs(3000);
  while (w->setup->EnableWrite.load() == '1' && running(w)) {
    if (!playbackPass(w, name)) return;
  }
  r.playbackArmed = 0;
}
