// The remote-operation station: the WebSocket server, the client, remote audio.
#pragma once

#include "state/Types.h"

struct OpusEncoder;
struct OpusDecoder;

inline constexpr int PASSPHRASE_SIZE = 116;

struct RemoteState {
  ai16 tcpPort{0};
  ai32 clientFd{-1};
  ai32 clientAuthorized{0};
  SharedText<PASSPHRASE_SIZE> passphrase;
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
  au8 playbackArmed{0};
  au8 remoteRestart{0};

  // Audio compression: the Opus handles, the setting and the bitrate in use.
  OpusEncoder* opusEncoder = nullptr;
  OpusDecoder* opusDecoder = nullptr;
  ai32 audioCompress{0};
  ai32 audioCompressActive{0};
};
