// The sound door: the ALSA calls the remote audio uses, one step each, so
// that the audio threads can name the step that failed. Every call returns
// 0 (or a count) on success and a negative ALSA code on failure; the
// code's text comes from soundError. Devices are opened by their ALSA
// names: the board's hardware, or the bench's real-time devices.
#pragma once

#include <poll.h>

#include <cstdint>

struct SoundDevice;

enum class SoundStream { Playback, Capture };

// The library prints nothing of its own (the threads log what matters).
void soundSilenceLibrary();
const char* soundError(int code);

int soundOpen(SoundDevice** out, const char* name, SoundStream stream);
void soundClose(SoundDevice* dev);

// Hardware parameters, applied in this order; the first failing step is
// reported in failedAt. bufferFrames and periodFrames of 0 are left to
// the device.
enum class SoundHwStep { Alloc, Init, Resample, Access, Format, Rate, Channels, BufferSize, PeriodSize, Apply };
struct SoundHwRequest {
  bool resample = false;
  unsigned rate = 48000;
  unsigned channels = 2;
  unsigned long bufferFrames = 0;
  unsigned long periodFrames = 0;
};
int soundSetHardware(SoundDevice* dev, const SoundHwRequest& req, SoundHwStep* failedAt, unsigned* grantedRate);

enum class SoundSwStep { Alloc, StartThreshold, AvailMin, Apply };
int soundSetSoftware(SoundDevice* dev, unsigned long startThreshold, unsigned long availMin, SoundSwStep* failedAt);

int soundPrepare(SoundDevice* dev);
int soundStart(SoundDevice* dev);
int soundDrop(SoundDevice* dev);
int soundDrain(SoundDevice* dev);
// Interleaved 16-bit frames; the frames moved, or a negative code.
long soundRead(SoundDevice* dev, int16_t* frames, unsigned long count);
long soundWrite(SoundDevice* dev, const void* frames, unsigned long count);
// Frames the device can take (playback) or holds (capture).
long soundAvail(SoundDevice* dev);
// The code of a broken pipe (an underrun).
int soundUnderrunCode();

// The device's asynchronous notification: callback(data) whenever it wants
// data. Fails on devices that have none (plugins).
int soundAddAsyncHandler(SoundDevice* dev, void (*callback)(void* data), void* data);
void soundRemoveAsyncHandler(SoundDevice* dev);

// Waits up to timeoutMs for the device to want data (or to have it);
// 1 ready, 0 not yet, negative on failure.
int soundWaitReady(SoundDevice* dev, int timeoutMs);
