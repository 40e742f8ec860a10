/*
 * Plays and records 16-bit interleaved PCM through ALSA behind an opaque SoundDevice. The usual
 * path is soundOpen, soundSetHardware, soundSetSoftware, then transfers, and soundClose at the
 * end. Transfers can be paced by soundWaitReady or by an asynchronous callback, which reaches the
 * caller through a trampoline. Failures come back as ALSA's negative codes, which soundError turns
 * into text, and the two setup functions also report the step that failed.
 */
#include "platform/Sound.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

// Created by soundOpen and freed by soundClose. ALSA holds a pointer to it while async is set, so
// it must not go away before the handler is removed.
struct SoundDevice {
  snd_pcm_t* pcm = nullptr;
  snd_async_handler_t* async = nullptr;
  void (*callback)(void*) = nullptr;
  void* data = nullptr;
};

namespace {

void quiet(const char*, int, const char*, int, const char*, ...) {}

// ALSA calls this from a signal handler, so the callback must keep to what is allowed there.
void asyncTrampoline(snd_async_handler_t* handler) {
  auto* dev = static_cast<SoundDevice*>(snd_async_handler_get_callback_private(handler));
  if (dev && dev->callback) dev->callback(dev->data);
}

}  // namespace

// The handler is global to the library, so this silences messages for every device in the process.
void soundSilenceLibrary() { snd_lib_error_set_handler(quiet); }

const char* soundError(int code) { return snd_strerror(code); }

int soundOpen(SoundDevice** out, const char* name, SoundStream stream) {
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, name, stream == SoundStream::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                        0);
  if (rc < 0) return rc;
  *out = new SoundDevice;
  (*out)->pcm = pcm;
  return 0;
}

void soundClose(SoundDevice* dev) {
  if (!dev) return;
  // The handler goes first, since its private data is the device freed below.
  soundRemoveAsyncHandler(dev);
  snd_pcm_close(dev->pcm);
  delete dev;
}

// Starts from everything the device can do and narrows it step by step; nothing reaches the device
// until the final apply. Each failure after the allocation leaves through fail, which records the
// step and frees the parameter set.
int soundSetHardware(SoundDevice* dev, const SoundHwRequest& req, SoundHwStep* failedAt, unsigned* grantedRate) {
  snd_pcm_hw_params_t* hw = nullptr;
  int rc = snd_pcm_hw_params_malloc(&hw);
  if (rc < 0) {
    *failedAt = SoundHwStep::Alloc;
    return rc;
  }
  auto fail = [&](SoundHwStep step, int code) {
    *failedAt = step;
    snd_pcm_hw_params_free(hw);
    return code;
  };
  if ((rc = snd_pcm_hw_params_any(dev->pcm, hw)) < 0) return fail(SoundHwStep::Init, rc);
  if (req.resample && (rc = snd_pcm_hw_params_set_rate_resample(dev->pcm, hw, 1)) < 0)
    return fail(SoundHwStep::Resample, rc);
  if ((rc = snd_pcm_hw_params_set_access(dev->pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail(SoundHwStep::Access, rc);
  if ((rc = snd_pcm_hw_params_set_format(dev->pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0)
    return fail(SoundHwStep::Format, rc);
  unsigned rate = req.rate;
  // The nearest supported rate is taken, so success does not mean the requested rate; callers that
  // depend on it must look at grantedRate.
  if ((rc = snd_pcm_hw_params_set_rate_near(dev->pcm, hw, &rate, nullptr)) < 0) return fail(SoundHwStep::Rate, rc);
  if (grantedRate) *grantedRate = rate;
  if ((rc = snd_pcm_hw_params_set_channels(dev->pcm, hw, req.channels)) < 0)
    return fail(SoundHwStep::Channels, rc);
  // Zero leaves the size to ALSA. Otherwise the nearest possible size is used, and the one chosen
  // is not reported back.
  if (req.bufferFrames) {
    snd_pcm_uframes_t frames = req.bufferFrames;
    if ((rc = snd_pcm_hw_params_set_buffer_size_near(dev->pcm, hw, &frames)) < 0)
      return fail(SoundHwStep::BufferSize, rc);
  }
  if (req.periodFrames) {
    snd_pcm_uframes_t frames = req.periodFrames;
    int dir = 0;
    if ((rc = snd_pcm_hw_params_set_period_size_near(dev->pcm, hw, &frames, &dir)) < 0)
      return fail(SoundHwStep::PeriodSize, rc);
  }
  if ((rc = snd_pcm_hw_params(dev->pcm, hw)) < 0) return fail(SoundHwStep::Apply, rc);
  snd_pcm_hw_params_free(hw);
  return 0;
}

int soundSetSoftware(SoundDevice* dev, unsigned long startThreshold, unsigned long availMin, SoundSwStep* failedAt) {
  snd_pcm_sw_params_t* sw = nullptr;
  int rc = snd_pcm_sw_params_malloc(&sw);
  if (rc < 0) {
    *failedAt = SoundSwStep::Alloc;
    return rc;
  }
  auto fail = [&](SoundSwStep step, int code) {
    *failedAt = step;
    snd_pcm_sw_params_free(sw);
    return code;
  };
  // Reading the current values first leaves the parameters not set below as they were. A failure
  // here is reported as Alloc too.
  if ((rc = snd_pcm_sw_params_current(dev->pcm, sw)) < 0) return fail(SoundSwStep::Alloc, rc);
  if ((rc = snd_pcm_sw_params_set_start_threshold(dev->pcm, sw, startThreshold)) < 0)
    return fail(SoundSwStep::StartThreshold, rc);
  if ((rc = snd_pcm_sw_params_set_avail_min(dev->pcm, sw, availMin)) < 0) return fail(SoundSwStep::AvailMin, rc);
  if ((rc = snd_pcm_sw_params(dev->pcm, sw)) < 0) return fail(SoundSwStep::Apply, rc);
  snd_pcm_sw_params_free(sw);
  return 0;
}

int soundPrepare(SoundDevice* dev) { return snd_pcm_prepare(dev->pcm); }
int soundStart(SoundDevice* dev) { return snd_pcm_start(dev->pcm); }
// Drop stops at once and discards queued frames, while drain lets queued playback finish first.
int soundDrop(SoundDevice* dev) { return snd_pcm_drop(dev->pcm); }
int soundDrain(SoundDevice* dev) { return snd_pcm_drain(dev->pcm); }

// Counts are frames, not samples: with two channels, 160 frames fill 320 int16_t values.
long soundRead(SoundDevice* dev, int16_t* frames, unsigned long count) {
  return snd_pcm_readi(dev->pcm, frames, count);
}

long soundWrite(SoundDevice* dev, const void* frames, unsigned long count) {
  return snd_pcm_writei(dev->pcm, frames, count);
}

long soundAvail(SoundDevice* dev) { return snd_pcm_avail_update(dev->pcm); }

int soundUnderrunCode() { return -EPIPE; }

int soundAddAsyncHandler(SoundDevice* dev, void (*callback)(void*), void* data) {
  // Set before registration, because the handler may fire as soon as it is added.
  dev->callback = callback;
  dev->data = data;
  int rc = snd_async_add_pcm_handler(&dev->async, dev->pcm, asyncTrampoline, dev);
  if (rc < 0) {
    dev->async = nullptr;
    dev->callback = nullptr;
  }
  return rc;
}

void soundRemoveAsyncHandler(SoundDevice* dev) {
  if (dev->async) snd_async_del_handler(dev->async);
  dev->async = nullptr;
}

// Returns 1 when the device needs attention, 0 after a time-out or a signal, and a negative code
// on error.
int soundWaitReady(SoundDevice* dev, int timeoutMs) {
  int n = snd_pcm_poll_descriptors_count(dev->pcm);
  if (n <= 0) return n < 0 ? n : -EINVAL;
  std::vector<pollfd> fds(static_cast<size_t>(n));
  n = snd_pcm_poll_descriptors(dev->pcm, fds.data(), static_cast<unsigned>(n));
  if (n < 0) return n;
  int rc = poll(fds.data(), static_cast<nfds_t>(n), timeoutMs);
  if (rc < 0) return errno == EINTR ? 0 : -errno;
  if (rc == 0) return 0;
  unsigned short revents = 0;
  // ALSA must translate the poll result, since the raw events on its descriptors need not match
  // the stream's direction.
  rc = snd_pcm_poll_descriptors_revents(dev->pcm, fds.data(), static_cast<unsigned>(n), &revents);
  if (rc < 0) return rc;
  if (revents & (POLLERR | POLLNVAL)) return 1;  // let the callback see the error state
  return (revents & (POLLOUT | POLLIN)) ? 1 : 0;
}
