// The remote-operation station: the WebSocket server, the client, remote audio.
#pragma once

#include "state/Types.h"

struct OpusEncoder;
struct OpusDecoder;
typedef struct _snd_pcm snd_pcm_t;

inline constexpr int PASSPHRASE_SIZE = 116;

struct RemoteState {
  ai16 tcpPort{0};
  ai32 clientFd{-1};
  ai32 clientAuthorized{0};
  SharedText<PASSPHRASE_SIZE> passphrase;
  // 1 when no passphrase could be made (the random source failed): remote
  // access stays off, every client is refused, until one is set.
  au8 passphraseMissing{0};
  SharedText<16> serverAddr;
  ai32 captureChannels{0};

  // Remote audio.
  ai32 chunkSamples{0};
  ai32 chunkSamplesCapture{0};
  ai32 bufferChanged{0};
  ai32 bufferChunks{0};
  ai32 sampleFormat{0};
  ai32 sampleRate{0};
  ai32 audioBuffers{0};
  // ALSA handles of the playback and capture devices, owned by their threads.
  snd_pcm_t* playbackHandle = nullptr;
  snd_pcm_t* captureHandle = nullptr;
  // The playback ring, shared without a lock through single aligned words.
  int16_t* playbackRing = nullptr;
  ai32 playbackWrite{0};
  ai32 playbackRead{0};
  au8 playbackArmed{0};
  au8 remoteRestart{0};

  // Audio compression: the Opus handles, the setting and the bitrate in use.
  OpusEncoder* opusEncoder = nullptr;
  OpusDecoder* opusDecoder = nullptr;
  ai32 audioCompress{0};
  ai32 audioCompressActive{0};
};
