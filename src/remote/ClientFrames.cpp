#include "remote/ClientFrames.h"

#include <opus/opus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/RemoteOperation.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "remote/Audio.h"
#include "remote/ConsoleCommands.h"
#include "remote/ConsoleSpectrum.h"
#include "remote/Frames.h"
#include "remote/RemoteCmd.h"
#include "remote/RemoteKeying.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "trx/Cat.h"

namespace {

int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

bool tagIs(const uint8_t* p, const char* tag) { return p[0] == tag[0] && p[1] == tag[1]; }

// The first text frame: the password (the door's check, then the client
// is let in on this connection).
FrameAction password(Works* works, ClientConnection& conn, const uint8_t* text, size_t n) {
  conn.awaitingPassword = false;
  uint64_t hash = 0;
  if (!PassphraseAccepted(works, text, n, &hash)) {
    works->remote.clientFd = 0;
    conn.refused = true;
    return FrameAction::End;
  }
  conn.passphraseHash = hash;
  AdmitClient(works);
  return FrameAction::Continue;
}

// Later text frames: the console's commands; "XY" carries two 5-digit
// numbers, read and not used.
void laterText(Works* works, const uint8_t* text, size_t n) {
  if (works->remote.clientStandard.load() != 0 && ConsoleCommandFrame(works, reinterpret_cast<const char*>(text), n))
    return;
  if (n < 12 || !tagIs(text, "XY")) return;
  char a[6] = {}, b[6] = {};
  memcpy(a, text + 2, 5);
  memcpy(b, text + 7, 5);
  (void)atoi(a);
  (void)atoi(b);
}

FrameAction cat(Works* works, ClientConnection& conn, const uint8_t* body, size_t n) {
  char text[200] = {};
  if (n > sizeof text - 1) {
    // Only a standard client's longer frame forms can carry this much.
    logError("CAT text of %zu bytes cut to %zu", n, sizeof text - 1);
    n = sizeof text - 1;
  }
  memcpy(text, body, n);
  if (strncmp(text, "XX;", 3) == 0) return FrameAction::Continue;  // keep-alive
  const int fd = works->trx.catFD.load();
  if (fd < 0) {
    // No relay to write to: the text goes, the client stays (the CAT
    // error is already on the list). Said once while the relay is down.
    if (!conn.catDownLogged) logError("CAT relay down: CAT text from the client dropped");
    conn.catDownLogged = true;
    return FrameAction::Continue;
  }
  conn.catDownLogged = false;
  if (serialWriteAll(fd, text, n) < 0) {
    logError("TCP read Error 7a %d", errno);
    ExitCAT(works);
    return FrameAction::End;
  }
  NoteClientKeying(works, KEY_PATH_CAT, text, n);
  return FrameAction::Continue;
}

void command(Works* works, const uint8_t* body, size_t n) {
  char* text = works->remote.remoteCmdText;
  memset(text, 0, REMOTE_CMD_SIZE);
  if (n > REMOTE_CMD_SIZE - 1) n = REMOTE_CMD_SIZE - 1;
  memcpy(text, body, n);
  dispStat(works);
}

FrameAction serialLink(Works* works, const uint8_t* body, size_t n, bool trace_, const char* failure) {
  // The client's bytes reach the log escaped, all of them.
  if (trace_)
    trace("S BUFFER WEB SERVER : %s\n", logEscape(std::string_view(reinterpret_cast<const char*>(body), n), n).c_str());
  if (serialWriteAll(works->trx.serFD.load(), body, n) < 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    logError(failure, errno);
#pragma GCC diagnostic pop
    return FrameAction::End;
  }
  NoteClientKeying(works, KEY_PATH_SERIAL, reinterpret_cast<const char*>(body), n);
  return FrameAction::Continue;
}

void config(Works* works, const uint8_t* payload, size_t n) {
  if (n < 24) {
    logError("audio configuration of %zu bytes ignored: 24 expected", n);
    return;
  }
  applyAudioConfig(works, payload);
  sendWebSockCfgFrame(works, payload + 2, 18);
}

void clientAudio(Works* works, const uint8_t* audio, size_t n) {
  if (!ClientAudioWanted(works)) return;
  if (!StoreClientAudioChunk(works, audio, static_cast<int>(n))) return;
  AdvancePlaybackRing(works, PlaybackDeviceOpen(works) != 0);
}

// A chunk duration in microseconds as frames at 48 kHz; -1 for a chunk of
// no frames. A longer chunk than a ring slot holds (960 frames, 20 ms)
// would write past the ring: it is held to the slot, with a log line.
int chunkFrames(int32_t micros) {
  int64_t frames = static_cast<int64_t>(micros) * 120 / 2500;
  if (frames < 1) return -1;
  if (frames > CHUNK_FRAMES_MAX) {
    logInfo("audio chunk of %d us clamped to %d frames", static_cast<int>(micros), CHUNK_FRAMES_MAX);
    return CHUNK_FRAMES_MAX;
  }
  return static_cast<int>(frames);
}

}  // namespace

bool PassphraseAccepted(Works* works, const uint8_t* text, size_t n, uint64_t* hash) {
  // An empty passphrase lets nobody in (an empty frame would match it
  // otherwise); neither text is logged.
  char pass[PASSPHRASE_SIZE];
  works->remote.passphrase.get(pass, sizeof pass);
  size_t passLength = strlen(pass);
  bool ok = passLength > 0 && samePassphrase(text, n, pass, passLength);
  if (ok && hash != nullptr) *hash = passphraseHash(pass, passLength);
  memset(pass, 0, sizeof pass);
  if (ok)
    logInfo("password accepted");
  else if (passLength == 0)
    logError("password refused: no passphrase is set, nobody is let in");
  else
    logError("password refused");
  return ok;
}

void AdmitClient(Works* works) {
  // Read at each login: a changed file needs no restart. A new client
  // starts with the panel view closed.
  LoadRemoteOperation(works);
  works->remote.panelOpen = 0;
  // The new client's audio primes the jitter buffer afresh; asked before
  // the client counts as in, so the playback thread sees it on its start.
  RequestPlaybackRestart(works);
  works->remote.tuneProgressWanted = 0;
  works->remote.spectrumOff = 0;
  works->remote.clientAuthorized = 1;
  sleepMs(1);
  logInfo("Receiving data");
}

uint64_t passphraseHash(const char* pass, size_t n) {
  // FNV-1a: only ever compared with itself, to see the passphrase change.
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<uint8_t>(pass[i])) * 1099511628211ull;
  return h;
}

bool passphraseChanged(Works* works, const ClientConnection& conn) {
  if (conn.awaitingPassword) return false;
  char pass[PASSPHRASE_SIZE];
  works->remote.passphrase.get(pass, sizeof pass);
  bool changed = passphraseHash(pass, strlen(pass)) != conn.passphraseHash;
  memset(pass, 0, sizeof pass);
  return changed;
}

bool samePassphrase(const uint8_t* given, size_t givenLength, const char* passphrase, size_t passLength) {
  size_t longer = givenLength > passLength ? givenLength : passLength;
  unsigned diff = givenLength == passLength ? 0u : 1u;
  for (size_t i = 0; i < longer; i++) {
    uint8_t a = i < givenLength ? given[i] : 0;
    uint8_t b = i < passLength ? static_cast<uint8_t>(passphrase[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

void applyAudioConfig(Works* works, const uint8_t* p) {
  RemoteState& r = works->remote;
  int32_t bitrate = be32(p + 4);
  r.audioCompressActive = bitrate;
  if (bitrate != 0) {
    if (r.opusEncoder == nullptr) {
      // No encoder was created: the audio goes out raw, and says so.
      logError("failed to set bitrate: %s", "no encoder");
      r.audioCompressActive = 0;
    } else {
      // The audio sender encodes under sendLock; so is the change made.
      std::lock_guard<std::mutex> lock(*works->sendLock);
      int rc = opus_encoder_ctl(r.opusEncoder, OPUS_SET_BITRATE(bitrate));
      if (rc != OPUS_OK) logError("failed to set bitrate: %s", opus_strerror(rc));
    }
  }
  r.audioCompress = be32(p + 8);
  // Chunks of no frames are refused, the current size kept; longer ones
  // than a ring slot are held to it.
  struct {
    ai32& field;
    int32_t micros;
  } chunks[] = {{r.chunkSamplesCapture, be32(p + 12)}, {r.chunkSamples, be32(p + 16)}};
  for (auto& c : chunks) {
    int frames = chunkFrames(c.micros);
    if (frames < 0)
      logError("audio chunk of %d us refused", static_cast<int>(c.micros));
    else
      c.field = frames;
  }
  int32_t depth = be32(p + 20);
  // The write slot is set back to the depth at the ring's wrap: it must
  // stay a slot of the ring.
  if (depth < 0 || depth >= PLAYBACK_SLOTS) {
    logError("jitter buffer of %d chunks refused", static_cast<int>(depth));
    return;
  }
  if (depth != r.bufferChunks.load()) r.bufferChanged = 1;
  r.bufferChunks = depth;
}

bool ClientAudioWanted(Works* works) {
  if (works->setup->EnableWrite.load() != '1' || works->remote.playbackArmed.load() == 0) return false;
  TrxParams params;
  return getParameters(&params, works) == 0 && params.transmit > 0;
}

void AdvancePlaybackRing(Works* works, bool deviceOpen) {
  RemoteState& r = works->remote;
  if (works->setup->EnableWrite.load() != '1' || r.playbackArmed.load() == 0 || !deviceOpen) return;
  PublishClientAudioChunk(works);
}

FrameAction dispatchFrame(Works* works, ClientConnection& conn, uint8_t* buf, const FrameInfo& f) {
  if (f.b0 == 0x81 && !f.textLengthOk) {
    logError("wrong message length: is %d instead of %d", static_cast<int>(f.declaredLength),
             static_cast<int>(f.readLength));
    works->remote.clientAuthorized = 0;
    works->remote.clientFd = 0;
    return FrameAction::End;
  }
  unmaskPayload(buf, f);
  const uint8_t* p = buf + f.payloadOffset;
  size_t n = f.payloadLength;

  // Nothing before the password: CAT text, raw transceiver bytes, the
  // remote commands (the reboot among them) and the audio settings all
  // wait for it.
  if (conn.awaitingPassword) {
    if (f.b0 == 0x81) return password(works, conn, p, n);
    logError("frame %x before the password: connection ended", f.b0);
    return FrameAction::End;
  }

  if (frameOpcode(f) >= 0x8 && n > CONTROL_PAYLOAD_MAX) {
    // RFC 6455 (5.5): a control frame carries at most 125 bytes; a longer
    // one fails the connection (a cut pong would answer what was not
    // asked).
    logError("control frame %x of %zu bytes, above %zu: connection failed", f.b0, n, CONTROL_PAYLOAD_MAX);
    const uint8_t protocolError[2] = {0x03, 0xEA};  // 1002
    sendWebSockControlFrame(works, 0x8, protocolError, sizeof protocolError);
    return FrameAction::End;
  }
  switch (frameOpcode(f)) {
    case 0x9:  // ping
      sendWebSockControlFrame(works, 0xA, p, n);
      return FrameAction::Continue;
    case 0xA:  // pong
      return FrameAction::Continue;
    case 0x8:  // close: answered, then the connection ends
      sendWebSockControlFrame(works, 0x8, p, n >= 2 ? 2 : 0);
      logInfo("close from the client");
      conn.endReason = "closed by the client";
      return FrameAction::End;
    default:
      break;
  }
  if (f.b0 == 0x81) {
    if (ConsoleSpectrumCommand(works, p, n)) return FrameAction::Continue;
    laterText(works, p, n);
    return FrameAction::Continue;
  }
  if (f.b0 == 0x82 && n >= 2) {
    const uint8_t* body = p + 2;
    size_t bodyLength = n - 2;
    if (tagIs(p, "CA")) return cat(works, conn, body, bodyLength);
    if (tagIs(p, "ST")) {
      command(works, body, bodyLength);
      return FrameAction::Continue;
    }
    if (tagIs(p, "HB")) {
      sendWebSockHebFrame(works, body, static_cast<int>(bodyLength > 8 ? 8 : bodyLength));
      return FrameAction::Continue;
    }
    if (tagIs(p, "CF")) {
      config(works, p, n);
      return FrameAction::Continue;
    }
    if (tagIs(p, "SC")) return serialLink(works, body, bodyLength, false, "TCP read Error 7a %d");
    if (tagIs(p, "PA")) return serialLink(works, body, bodyLength, true, "TCP read Error 8a %d");
    if (tagIs(p, "SP")) return FrameAction::Continue;
    if (tagIs(p, "TQ")) {
      works->remote.tuneProgressWanted = 1;
      return FrameAction::Continue;
    }
    if (tagIs(p, "SO")) {
      clientAudio(works, body, bodyLength);
      return FrameAction::Continue;
    }
  }
  logError("wrong message type: %x", f.b0);
  return FrameAction::Continue;
}
