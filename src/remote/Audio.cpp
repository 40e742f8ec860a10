#include "remote/Audio.h"

#include <opus/opus.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
  DeviceSink(SoundDevice* dev, long frames) : dev_(dev), frames_(frames) {}
  long avail() override { return soundAvail(dev_); }
  long write(const void* frames, unsigned long count) override { return soundWrite(dev_, frames, count); }
  int prepare() override { return soundPrepare(dev_); }
  int start() override { return soundStart(dev_); }
  long bufferFrames() override { return frames_; }

 private:
  SoundDevice* dev_;
  long frames_;
};

long deviceBufferFrames(Works* w) {
  return static_cast<long>(w->remote.audioBuffers.load()) * static_cast<long>(DEVICE_PERIOD);
}

// The callback over the open playback device; the frames it wrote.
long callbackRun(Works* w) {
  SoundDevice* dev = w->remote.playbackPcm.load();
  if (!dev) return 0;
  DeviceSink sink(dev, deviceBufferFrames(w));
  return PlaybackPeriods(w, sink);
}

// Frames of chunk c as its slot holds them; fallback when the slot holds
// another chunk (not written yet, or written over).
int32_t chunkFramesOf(RemoteState& r, uint32_t c, int32_t fallback) {
  int s = ringSlot(c);
  if (r.slotChunk[s].load(std::memory_order_acquire) != c + 1) return fallback;
  int32_t f = r.slotFrames[s].load(std::memory_order_relaxed);
  return f > 0 ? f : fallback;
}

// The reader's position: a chunk and the frame within it.
struct ReadPosition {
  uint32_t chunk = 0;
  int32_t frame = 0;
  // Moves on by n frames; true when it passed the start of the ring.
  bool advance(RemoteState& r, int32_t n, int32_t fallback) {
    bool wrapped = false;
    frame += n;
    for (int32_t c = chunkFramesOf(r, chunk, fallback); frame >= c; c = chunkFramesOf(r, chunk, fallback)) {
      frame -= c;
      chunk = nextChunk(chunk);
      if (ringSlot(chunk) == 0) wrapped = true;
    }
    return wrapped;
  }
};

// One period from pos: each chunk's frames from its slot when the slot
// still holds that chunk, silence otherwise (nothing is played twice).
void fillPeriod(RemoteState& r, const unsigned char* bytes, ReadPosition pos, int32_t fallback, unsigned char* out) {
  int32_t left = PERIOD_FRAMES;
  while (left > 0) {
    int32_t c = chunkFramesOf(r, pos.chunk, fallback);
    int32_t n = std::min(left, c - pos.frame);
    int s = ringSlot(pos.chunk);
    if (r.slotChunk[s].load(std::memory_order_acquire) == pos.chunk + 1)
      std::memcpy(out, bytes + static_cast<size_t>(s) * RING_SLOT_BYTES + static_cast<size_t>(pos.frame) * 4,
                  static_cast<size_t>(n) * 4);
    else
      std::memset(out, 0, static_cast<size_t>(n) * 4);
    out += static_cast<size_t>(n) * 4;
    left -= n;
    pos.frame += n;
    if (pos.frame >= c) {
      pos.frame = 0;
      pos.chunk = nextChunk(pos.chunk);
    }
  }
}

// The frames the ring holds from pos up to the writer: each chunk as its
// slot has it (chunks may differ in length); negative when pos is past the
// writer.
int32_t ringFrames(RemoteState& r, const ReadPosition& pos, uint32_t writer, int32_t fallback) {
  const int32_t ahead = chunkDistance(writer, pos.chunk);
  if (ahead <= 0 || ahead > RING_SLOTS) {
    int64_t v = static_cast<int64_t>(ahead) * fallback - pos.frame;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
  }
  int32_t frames = -pos.frame;
  uint32_t c = pos.chunk;
  for (int32_t i = 0; i < ahead; i++, c = nextChunk(c)) frames += chunkFramesOf(r, c, fallback);
  return frames;
}

long runPeriods(Works* w, PlaybackSink& sink) {
  auto& r = w->remote;
  unsigned char* bytes = ringBytes(w);
  if (!bytes) return 0;
  ReadPosition pos;
  pos.chunk = static_cast<uint32_t>(r.playbackRead.load(std::memory_order_relaxed));
  pos.frame = r.playbackReadFrame.load(std::memory_order_relaxed);
  LeadState st;
  st.priming = r.playbackPriming.load() != 0;
  st.padLeft = r.playbackPad.load();
  st.padWriter = r.playbackPadWriter.load();
  const int32_t restart = r.playbackRestart.exchange(-1, std::memory_order_acq_rel);
  if (restart >= 0) {
    // Asked while this reader was still playing, the chunk to start from
    // may be one it has reached already: it is not gone back to.
    if (chunkDistance(static_cast<uint32_t>(restart), pos.chunk) > 0) {
      pos.chunk = static_cast<uint32_t>(restart);
      pos.frame = 0;
    }
    st = LeadState{};
  }
  const int32_t current = RingChunkFrames(w);
  const long deviceFrames = sink.bufferFrames();
  int32_t dropped = r.playbackDropped.load(), padded = r.playbackPadded.load();
  auto keep = [&] {
    r.playbackRead.store(static_cast<int32_t>(pos.chunk), std::memory_order_release);
    r.playbackReadFrame = pos.frame;
    r.playbackPriming = st.priming ? 1 : 0;
    r.playbackPad = st.padLeft;
    r.playbackPadWriter = st.padWriter;
    r.playbackDropped = dropped;
    r.playbackPadded = padded;
  };

  long written = 0;
  bool recovered = false;
  long avail = sink.avail();
  if (avail < 0) {
    logError("prepare to output audio interface failed %d (%d - %s)", static_cast<int>(pos.chunk),
             static_cast<int>(avail), soundError(static_cast<int>(avail)));
    sink.prepare();
    recovered = true;
    avail = sink.avail();
  }
  unsigned char period[PERIOD_BYTES];
  while (avail >= PERIOD_FRAMES) {
    const uint32_t writer = static_cast<uint32_t>(r.playbackWrite.load(std::memory_order_acquire));
    const LeadLimits lim = leadLimits(r.bufferChunks.load(), current, deviceFrames);
    const int32_t ringLead = ringFrames(r, pos, writer, current);
    const int32_t queued = static_cast<int32_t>(std::clamp(deviceFrames - avail, 0L, 1L << 20));
    const bool wasPriming = st.priming;
    LeadDecision d = decideLead(ringLead, queued, writer, lim, st);
    if (d.resync) {
      pos.chunk = writer;
      pos.frame = 0;
    }
    if (wasPriming && !st.priming) r.bufferChanged = 0;  // the new depth is the one primed to
    bool wrapped = false;
    if (d.drop > 0) {
      wrapped = pos.advance(r, d.drop, current);
      dropped += d.drop;
    }
    if (d.padStarted) padded += lim.chunk;
    if (d.step == LeadStep::Wait) break;
    const bool play = d.step == LeadStep::Play;
    if (play) fillPeriod(r, bytes, pos, current, period);
    const void* src = play ? static_cast<const void*>(period) : static_cast<const void*>(zerobuffer);
    long rc = sink.write(src, PERIOD_FRAMES);
    if (rc < PERIOD_FRAMES) {
      if (rc == soundUnderrunCode()) {
        // The device ran dry: it gets what the ring holds from here on,
        // and starts again once it has it.
        sink.prepare();
        recovered = true;
        rc = sink.write(src, PERIOD_FRAMES);
        if (rc < 0) trace("Mic 2 send error %d (%s)\n", static_cast<int>(rc), soundError(static_cast<int>(rc)));
      } else if (rc < 0) {
        trace("Mic 3 send error %d (%s)\n", static_cast<int>(rc), soundError(static_cast<int>(rc)));
        keep();
        return written;
      }
    }
    if (rc > 0) {
      written += rc;
      if (play) {
        wrapped = pos.advance(r, static_cast<int32_t>(rc), current) || wrapped;
        r.playbackRead.store(static_cast<int32_t>(pos.chunk), std::memory_order_release);
      }
    }
    if (wrapped) {
      // The checks of the ring's wrap: with the lead kept on every period
      // they find nothing to do in normal running.
      const int32_t depthChunks = lim.depth / lim.chunk;
      const int32_t ahead = chunkDistance(writer, pos.chunk);
      const int64_t lead = static_cast<int64_t>(std::max(ringLead, 0)) + queued;
      if (ahead >= 2 * depthChunks) {
        logInfo("too much sound %d", 2 * depthChunks);
        pos.chunk = chunkAdd(writer, -depthChunks);
        pos.frame = 0;
      } else if (lead < lim.chunk) {
        logInfo("sound exausted");
      }
      if (r.bufferChanged.exchange(0) != 0) {
        // A new depth while playing: the lead is brought to it.
        if (lead > lim.depth)
          pos.advance(r, static_cast<int32_t>(std::min<int64_t>(std::max(ringLead, 0), lead - lim.depth)), current);
        else if (lead < lim.depth)
          st.padLeft = static_cast<int32_t>(lim.depth - lead);
      }
      if (dropped > 0 || padded > 0) {
        logInfo("playback delay kept: %d frames dropped, %d padded", static_cast<int>(dropped),
                static_cast<int>(padded));
        dropped = padded = 0;
      }
    }
    avail = sink.avail();
  }
  if (recovered) sink.start();
  keep();
  return written;
}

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
  RequestPlaybackRestart(w);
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
  // The device starts with the primed jitter buffer, nothing more.
  callbackRun(w);
  // A device without asynchronous notification (the bench's, any plugin)
  // gets the same callback from this thread, on the device's readiness:
  // one ring, one jitter buffer and one callback on the board and on the
  // bench.
  bool async = soundAddAsyncHandler(dev, MyRecCallback, w) == 0;
  if (!async) logInfo("th_scrivi: %s has no asynchronous handler, the callback follows its readiness", name);
  // A device whose start threshold the first fill reached (a buffer of two
  // periods) is running already: that is no failure.
  if ((rc = soundStart(dev)) < 0 && rc != -EBADFD) {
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
      // A device with room but nothing to give it yet is asked again
      // shortly, not at once.
      if (rc != 0 && callbackRun(w) == 0) sleepMs(1);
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

long PlaybackPeriods(Works* w, PlaybackSink& sink) {
  auto& r = w->remote;
  // The callback may come on any thread (a signal on the board): one run
  // at a time, and the next sees what the last one kept.
  if (r.playbackBusy.test_and_set(std::memory_order_acquire)) return 0;
  long written = runPeriods(w, sink);
  r.playbackBusy.clear(std::memory_order_release);
  return written;
}

void MyRecCallback(void* data) { callbackRun(static_cast<Works*>(data)); }

bool StoreClientAudioChunk(Works* w, const unsigned char* payload, int length) {
  unsigned char* bytes = ringBytes(w);
  if (!bytes) return false;
  auto& r = w->remote;
  const uint32_t chunk = static_cast<uint32_t>(r.playbackWrite.load(std::memory_order_relaxed));
  // A reader stalled a whole ring behind keeps its slots: the newest chunk
  // waits outside (the reader drops to the depth when it runs again).
  if (chunkDistance(chunk, static_cast<uint32_t>(r.playbackRead.load(std::memory_order_acquire))) >= RING_SLOTS - 2)
    return false;
  const int frames = RingChunkFrames(w);
  const int slot = ringSlot(chunk);
  unsigned char* dst = bytes + static_cast<size_t>(slot) * RING_SLOT_BYTES;
  const size_t slotBytes = static_cast<size_t>(frames) * 4;
  size_t stored = 0;
  if (w->remote.audioCompress.load() != 0) {
    int16_t pcm[RING_MAX_CHUNK * 2];
    int got = -1;
    if (OpusDecoder* dec = w->remote.opusDecoder) got = opus_decode(dec, payload, length, pcm, frames, 0);
    // Low byte first whatever the processor's order.
    for (int i = 0; i < got * 2; i++) {
      uint16_t v = static_cast<uint16_t>(pcm[i]);
      dst[2 * i] = static_cast<unsigned char>(v & 0xFF);
      dst[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    stored = got > 0 ? static_cast<size_t>(got) * 4 : 0;
  } else {
    size_t n = length < 0 ? 0 : static_cast<size_t>(length);
    stored = n < slotBytes ? n : slotBytes;
    std::memcpy(dst, payload, stored);
  }
  // A short chunk (or one the decoder refused) is made up with silence,
  // never with what the slot held 200 chunks ago.
  if (stored < slotBytes) std::memset(dst + stored, 0, slotBytes - stored);
  return true;
}

void PublishClientAudioChunk(Works* w) {
  auto& r = w->remote;
  const uint32_t chunk = static_cast<uint32_t>(r.playbackWrite.load(std::memory_order_relaxed));
  const int slot = ringSlot(chunk);
  const int frames = RingChunkFrames(w);
  r.slotFrames[slot].store(frames, std::memory_order_relaxed);
  r.slotChunk[slot].store(chunk + 1, std::memory_order_release);
  const uint32_t next = nextChunk(chunk);
  r.playbackWrite.store(static_cast<int32_t>(next), std::memory_order_release);
  // The lead as the writer sees it: from the chunk the reader plays, or
  // the one it is to prime from.
  const int32_t restart = r.playbackRestart.load(std::memory_order_acquire);
  const uint32_t reader =
      static_cast<uint32_t>(restart >= 0 ? restart : r.playbackRead.load(std::memory_order_acquire));
  const LeadLimits lim = leadLimits(r.bufferChunks.load(), frames, deviceBufferFrames(w));
  if (chunkDistance(next, reader) >= lim.depth / lim.chunk) r.playbackReady = 1;
}

void RequestPlaybackRestart(Works* w) {
  auto& r = w->remote;
  r.playbackReady = 0;
  r.playbackRestart.store(r.playbackWrite.load(std::memory_order_acquire), std::memory_order_release);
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
  r.playbackArmed = 0;
  sleepMs(3000);
  while (w->setup->EnableWrite.load() == '1' && running(w)) {
    if (!playbackPass(w, name)) return;
  }
  r.playbackArmed = 0;
}
