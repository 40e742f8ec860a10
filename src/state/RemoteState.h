// The remote-operation station: the WebSocket server, the client, remote audio.
#pragma once

#include "state/Types.h"

struct OpusEncoder;
struct OpusDecoder;
struct SoundDevice;
class ByteStream;

inline constexpr int PASSPHRASE_SIZE = 116;
inline constexpr int REMOTE_CMD_SIZE = 200;

// The transmission the remote client started, kept by remote/RemoteKeying
// (under its lock): the path its keying word went on, when, and what the
// console was last told.
struct RemoteKeyed {
  std::mutex lock;
  int path = 0;  // KEY_PATH_NONE, KEY_PATH_CAT, KEY_PATH_SERIAL
  uint64_t sinceMs = 0;
  // Why the last one ended, for the console ("" while keyed).
  std::string why;
  // Counts changes, so the console hears of each once.
  uint32_t changes = 0;
};

struct RemoteState {
  ai16 tcpPort{0};
  ai32 clientFd{-1};
  ai32 clientAuthorized{0};
  // The client's byte stream (plain or TLS), which every sender writes
  // through; set with clientFd, cleared under sendLock before it closes.
  std::atomic<ByteStream*> clientStream{nullptr};
  // The SHA-256 fingerprint of the remote port's certificate, in the
  // colon form a browser shows; empty while the port has no TLS.
  SharedText<100> certFingerprint;
  // Counts the connections handed to the frame loop, so that what is told
  // once per connection (the console's live facts) is told to each.
  au32 connectionSerial{0};
  // 1 while the client came with a standard (RFC 6455) request.
  au8 clientStandard{0};
  SharedText<PASSPHRASE_SIZE> passphrase;
  // 1 when no passphrase could be made (the random source failed): remote
  // access stays off, every client is refused, until one is set.
  au8 passphraseMissing{0};
  // 1 once the authorised client has asked for a running tune's progress
  // ("TQ"): only then do "TP" frames go to it, so a client that knows no
  // such frame never meets one.
  au8 tuneProgressWanted{0};
  // 1 while the authorised client chose no spectrum: no "SP" frame goes
  // to it and the USB stream is not transformed. Every connection starts
  // with it off (0), as the legacy client expects.
  au8 spectrumOff{0};
  // Remote operation's own settings (config/RemoteOperation.h): the
  // transmit time-out in seconds, and whether the console may press the
  // panel's buttons and controls.
  ai32 txTimeoutS{180};
  au8 remoteControlOn{1};
  RemoteKeyed keyed;
  // The console's panel view: open (its frames go out), and how many times
  // it was opened (each opening sends the whole screen again).
  au8 panelOpen{0};
  au32 panelOpens{0};
  SharedText<16> serverAddr;
  // The server thread for the watchdog: watched from its start until an
  // orderly shutdown (an ended server counts as a stuck one), and its
  // beats, counted in every wait of its loop.
  au8 wsockWatched{0};
  au32 wsockBeats{0};
  // The same for the port's front door, the thread that holds the
  // connections not yet let in.
  au8 doorWatched{0};
  au32 doorBeats{0};
  // Frames dropped for the client in a row because too much waits unsent
  // for it (written under sendLock; the server zeroes it per connection).
  au32 sendDropped{0};
  // Payload of the last "ST" frame, zero-terminated; the server thread
  // alone writes and reads it.
  char remoteCmdText[REMOTE_CMD_SIZE] = {};
  ai32 captureChannels{0};

  // Remote audio.
  ai32 chunkSamples{0};
  ai32 chunkSamplesCapture{0};
  ai32 bufferChanged{0};
  ai32 bufferChunks{0};
  ai32 sampleFormat{0};
  ai32 sampleRate{0};
  ai32 audioBuffers{0};
  // The playback and capture devices, owned by their threads; null while
  // closed. The server and the callback look at the playback one.
  std::atomic<SoundDevice*> playbackPcm{nullptr};
  std::atomic<SoundDevice*> capturePcm{nullptr};
  // The playback ring, shared without a lock through single aligned words
  // (the rule that moves them is remote/PlayRing.h). Positions are chunk
  // counters that run on (modulo RING_CHUNK_SPAN), never slot numbers, so a
  // writer three ahead and one three behind are told apart; each has one
  // owner.
  std::atomic<int16_t*> playbackRing{nullptr};
  ai32 playbackWrite{0};  // ringWriteIdx: chunks written; the server alone moves it
  ai32 playbackRead{0};   // ringReadIdx: the chunk being played; the callback alone moves it
  // A chunk to play on from after priming again, or -1: any thread asks
  // (one store), the callback takes it (one exchange).
  ai32 playbackRestart{-1};
  // Each slot's chunk number + 1 (0: never written) and its frames, stored
  // by the server before it moves playbackWrite past the slot.
  std::atomic<uint32_t> slotChunk[200] = {};
  ai32 slotFrames[200] = {};
  // The callback's own: the frame within its chunk, priming, silence still
  // to pad, what it dropped and padded since its last report; the guard
  // keeps two runs of the callback from overlapping.
  ai32 playbackReadFrame{0};
  au8 playbackPriming{1};
  ai32 playbackPad{0};
  ai32 playbackPadWriter{-1};
  ai32 playbackDropped{0};
  ai32 playbackPadded{0};
  std::atomic_flag playbackBusy = ATOMIC_FLAG_INIT;
  // 1 once the jitter buffer has filled since the last restart (the
  // playback thread starts the device on it); the server sets it, every
  // new connection and every restart clears it.
  ai32 playbackReady{0};
  au8 playbackArmed{0};
  au8 remoteRestart{0};

  // Audio compression: the Opus handles, the setting and the bitrate in use.
  OpusEncoder* opusEncoder = nullptr;
  OpusDecoder* opusDecoder = nullptr;
  ai32 audioCompress{0};
  ai32 audioCompressActive{0};
};
