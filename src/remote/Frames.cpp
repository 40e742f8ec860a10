#include "remote/Frames.h"

#include <opus/opus.h>

#include <cstring>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "state/TrxAccess.h"
#include "state/Works.h"

namespace {

// Steps 1 to 3 of every sender: an authorised client, then the lock.
enum class Take { NoClient, Busy, Held };

Take takeSendLock(Works* works) {
  if (works->remote.clientAuthorized.load() == 0) return Take::NoClient;
  sleepUs(10);
  if (!tryLockTen(*works->sendLock)) return Take::Busy;
  // The connection may have ended while we waited; its socket is closed
  // (under this lock) and its number may already belong to another file.
  if (works->remote.clientAuthorized.load() == 0 || works->remote.clientFd.load() <= 0 ||
      works->remote.clientStream.load() == nullptr) {
    works->sendLock->unlock();
    return Take::NoClient;
  }
  return Take::Held;
}

// Writes with one call; the caller holds sendLock. A client that stops
// reading would hold the writer (and every producer behind the lock) in
// the write for ever: the socket's send time-out cuts it short, and a
// frame that did not go out whole has left the stream torn, so the
// connection is shut down (the server's read then ends it).
// A frame that would take the client's unsent data past the bound is not
// written (the stream stays whole). A run of drops is logged at its start,
// and at its end once the client has caught up to half the bound.
bool roomFor(Works* works, int fd, size_t length) {
  int unsent = tcpUnsent(fd);
  RemoteState& remote = works->remote;
  if (unsent < 0 || static_cast<size_t>(unsent) + length <= static_cast<size_t>(SEND_BACKLOG_MAX)) {
    if (remote.sendDropped.load() > 0 && unsent <= SEND_BACKLOG_MAX / 2) {
      logInfo("the client reads again: %u frames were dropped", remote.sendDropped.load());
      remote.sendDropped = 0;
    }
    return true;
  }
  if (remote.sendDropped++ == 0)
    logError("the client reads too slowly: %d bytes wait unsent, frames dropped", unsent);
  return false;
}

// Returns the bytes written, 0 when the frame was dropped for want of room.
ssize_t writeHeld(Works* works, const uint8_t* frame, size_t length) {
  ByteStream* stream = works->remote.clientStream.load();
  if (stream == nullptr) {
    errno = EBADF;
    return -1;
  }
  // The socket's own queue: under TLS it holds the records, a few bytes
  // more than the frames.
  if (!roomFor(works, stream->fd(), length)) return 0;
  ssize_t rc = stream->write(frame, length);
  if (rc != static_cast<ssize_t>(length)) {
    int e = errno;
    logError("TCP write of %zu bytes: %zd written, errno %d, connection ended", length, rc, e);
    stream->shutdown();
    errno = e;
  }
  return rc;
}

// A tagged payload in one frame, the whole sender discipline.
void sendTagged(Works* works, const char* tag, const void* bytes, int length, const char* busyMessage) {
  if (length < 0) return;
  size_t payload = 2 + static_cast<size_t>(length);
  Take t = takeSendLock(works);
  if (t == Take::NoClient) return;
  if (t == Take::Busy) {
    logError("%s", busyMessage);
    return;
  }
  std::vector<uint8_t> frame(4 + payload);
  size_t header = frameHeader(frame.data(), payload);
  if (header == 0) {
    works->sendLock->unlock();
    logError("frame %c%c of %zu bytes dropped: too long", tag[0], tag[1], payload);
    return;
  }
  frame.resize(header + payload);
  frame[header] = static_cast<uint8_t>(tag[0]);
  frame[header + 1] = static_cast<uint8_t>(tag[1]);
  if (length > 0) memcpy(frame.data() + header + 2, bytes, static_cast<size_t>(length));
  writeHeld(works, frame.data(), frame.size());
  works->sendLock->unlock();
}

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

size_t frameHeader(uint8_t* out, size_t length, uint8_t b0) {
  out[0] = b0;
  if (length <= 125) {
    out[1] = static_cast<uint8_t>(length);
    return 2;
  }
  // Longer answers than the short form holds still go out as a valid
  // frame rather than a corrupted one.
  if (length > 0xFFFF) return 0;
  out[1] = 126;
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  return 4;
}

void spectrumPiece(uint8_t* frame, const unsigned char* line, int length, int offset) {
  const int payload = SPECTRUM_FRAME - 4;
  frame[0] = 0x82;
  frame[1] = 126;
  frame[2] = static_cast<uint8_t>(payload >> 8);
  frame[3] = static_cast<uint8_t>(payload);
  frame[4] = 'S';
  frame[5] = 'P';
  putU32(frame + 6, static_cast<uint32_t>(length));
  putU32(frame + 10, static_cast<uint32_t>(offset));
  int n = length - offset;
  if (n > SPECTRUM_PIECE) n = SPECTRUM_PIECE;
  memset(frame + 14, 0, SPECTRUM_PIECE);
  if (n > 0) memcpy(frame + 14, line + offset, static_cast<size_t>(n));
}

void sendWebSockStatusFrame(Works* works, const char* bytes, int length) {
  sendTagged(works, "ST", bytes, length, "mutex cannot be locked d");
}

void sendWebSockTuneFrame(Works* works, const char* bytes, int length) {
  if (works->remote.tuneProgressWanted.load() == 0) return;
  sendTagged(works, "TP", bytes, length, "mutex cannot be locked tp");
}

void sendWebSockCatFrame(Works* works, const char* bytes, int length) {
  sendTagged(works, "CA", bytes, length, "mutex cannot be locked e");
}

void sendWebSockSerParFrame(Works* works, const unsigned char* bytes, int length) {
  sendTagged(works, "PA", bytes, length, "mutex cannot be locked c");
}

void sendWebSockSerSpectrFrame(Works* works, const unsigned char* line, int length) {
  if (works == nullptr || line == nullptr) return;
  if (works->remote.spectrumOff.load() != 0) return;
  uint8_t frame[SPECTRUM_FRAME];
  for (int offset = 0; offset < length; offset += SPECTRUM_PIECE) {
    Take t = takeSendLock(works);
    if (t == Take::NoClient) return;
    if (t == Take::Busy) {
      logError("mutex cannot be locked a");
      continue;
    }
    spectrumPiece(frame, line, length, offset);
    ssize_t rc = writeHeld(works, frame, sizeof frame);
    works->sendLock->unlock();
    if (rc < 0) return;
  }
}

void sendWebSockHebFrame(Works* works, const unsigned char* bytes, int count) {
  if (works->remote.clientAuthorized.load() == 0) return;
  sleepUs(10);
  int tries = 0;
  bool held = false;
  for (; tries < 10 && !held; tries++) {
    held = works->sendLock->try_lock();
    if (!held) sleepMs(1);
  }
  if (!held) {
    logError("mutex cannot be locked hebframe %d %d", EBUSY, tries);
    return;
  }
  uint8_t frame[20] = {0x82, 18, 'H', 'B'};
  uint32_t sec, usec;
  wallClockUs(sec, usec);
  putU32(frame + 4, sec);
  putU32(frame + 8, usec);
  if (count > 0) memcpy(frame + 12, bytes, static_cast<size_t>(count > 8 ? 8 : count));
  if (works->remote.clientFd.load() > 0) writeHeld(works, frame, sizeof frame);
  works->sendLock->unlock();
}

void sendWebSockCfgFrame(Works* works, const unsigned char* bytes, int length) {
  if (works->remote.clientAuthorized.load() == 0 || length < 0) return;
  sleepUs(10);
  int tries = 0;
  bool held = false;
  for (; tries < 10 && !held; tries++) {
    held = works->sendLock->try_lock();
    if (!held) sleepMs(1);
  }
  if (!held) {
    logError("mutex cannot be locked cfgframe %d %d", EBUSY, tries);
    return;
  }
  uint8_t frame[4 + 2 + 125];
  size_t payload = 2 + static_cast<size_t>(length > 123 ? 123 : length);
  size_t header = frameHeader(frame, payload);
  frame[header] = 'C';
  frame[header + 1] = 'F';
  memcpy(frame + header + 2, bytes, payload - 2);
  if (works->remote.clientFd.load() > 0) writeHeld(works, frame, header + payload);
  works->sendLock->unlock();
}

void sendWebSockAudioFrame(Works* works, const int16_t* chunk) {
  Take t = takeSendLock(works);
  if (t == Take::NoClient) return;
  if (t == Take::Busy) {
    logError("mutex cannot be locked h");
    return;
  }
  int frames = works->remote.chunkSamplesCapture.load();
  size_t maxBytes = static_cast<size_t>(frames > 0 ? frames : 0) * 4;
  std::vector<uint8_t> frame(6 + maxBytes);
  int length = 0;
  OpusEncoder* encoder = works->remote.opusEncoder;
  if (works->remote.audioCompressActive.load() != 0 && encoder != nullptr) {
    // Encoded under the lock: the bit-rate change of a "CF" frame takes
    // the lock too, so the shared encoder is never used by two threads.
    length = opus_encode(encoder, chunk, frames, frame.data() + 6, static_cast<opus_int32>(maxBytes));
    if (length < 0) {
      trace("encode failed: %s", opus_strerror(length));
      works->sendLock->unlock();
      return;
    }
  } else {
    length = static_cast<int>(maxBytes);
    if (length > 0) memcpy(frame.data() + 6, chunk, maxBytes);
  }
  if (length > 0 && length + 2 <= 125 && works->remote.clientStandard.load() != 0) {
    // A standard client (a browser) fails the connection on a length in
    // more bytes than it needs: short chunks go in the short form there.
    // The legacy client keeps the extended form it expects.
    frame[2] = 0x82;
    frame[3] = static_cast<uint8_t>(length + 2);
    frame[4] = 'S';
    frame[5] = 'O';
    ssize_t rc = writeHeld(works, frame.data() + 2, static_cast<size_t>(length) + 4);
    if (rc != 0 && rc != length + 4) logError("rc(%d) != length+4(%d)", static_cast<int>(rc), length + 4);
  } else if (length > 0 && length + 2 <= 0xFFFF) {
    frame[0] = 0x82;
    frame[1] = 126;
    frame[2] = static_cast<uint8_t>((length + 2) >> 8);
    frame[3] = static_cast<uint8_t>(length + 2);
    frame[4] = 'S';
    frame[5] = 'O';
    ssize_t rc = writeHeld(works, frame.data(), static_cast<size_t>(length) + 6);
    if (rc != 0 && rc != length + 6) logError("rc(%d) != length+6(%d)", static_cast<int>(rc), length + 6);
  }
  works->sendLock->unlock();
}

namespace {

// A frame to a standard client only: the head (a tag, or nothing) and the
// body in one write. True when it went out whole.
bool sendStandard(Works* works, uint8_t b0, const char* head, const void* body, size_t length, const char* what) {
  if (works->remote.clientStandard.load() == 0) return false;
  Take t = takeSendLock(works);
  if (t == Take::NoClient) return false;
  if (t == Take::Busy) {
    logError("mutex cannot be locked %s", what);
    return false;
  }
  const size_t headLength = strlen(head), payload = headLength + length;
  std::vector<uint8_t> frame(4 + payload);
  size_t header = frameHeader(frame.data(), payload, b0);
  bool sent = false;
  if (header != 0) {
    frame.resize(header + payload);
    memcpy(frame.data() + header, head, headLength);
    if (length > 0) memcpy(frame.data() + header + headLength, body, length);
    sent = writeHeld(works, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }
  works->sendLock->unlock();
  return sent;
}

}  // namespace

bool sendWebSockTextFrame(Works* works, const char* text, size_t length) {
  return sendStandard(works, 0x81, "", text, length, "text");
}

bool sendWebSockPanelFrame(Works* works, const uint8_t* payload, size_t length) {
  return sendStandard(works, 0x82, "PN", payload, length, "panel");
}

int clientUnsentBytes(Works* works) {
  if (takeSendLock(works) != Take::Held) return -1;
  ByteStream* stream = works->remote.clientStream.load();
  int unsent = stream != nullptr ? tcpUnsent(stream->fd()) : -1;
  works->sendLock->unlock();
  return unsent;
}

void sendWebSockControlFrame(Works* works, int opcode, const unsigned char* payload, size_t length) {
  if (length > 125) length = 125;  // control frames carry at most 125 bytes
  uint8_t frame[2 + 125];
  frame[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
  frame[1] = static_cast<uint8_t>(length);
  if (length > 0) memcpy(frame + 2, payload, length);
  if (!tryLockTen(*works->sendLock)) {
    logError("mutex cannot be locked control %x", opcode);
    return;
  }
  if (works->remote.clientFd.load() > 0) writeHeld(works, frame, 2 + length);
  works->sendLock->unlock();
}

bool sendBacklogStalled(SendBacklog& backlog, int unsent, uint64_t nowMs) {
  if (unsent <= SEND_BACKLOG_MAX / 2) {
    backlog.above = false;
    return false;
  }
  if (!backlog.above) {
    backlog.above = true;
    backlog.sinceMs = nowMs;
  }
  return nowMs - backlog.sinceMs > SEND_STALL_MS;
}

void closeClientSocket(Works* works, ByteStream* stream) {
  // A sender blocked in its write returns first, so the lock comes free.
  if (stream != nullptr) stream->shutdown();
  std::lock_guard<std::mutex> lock(*works->sendLock);
  works->remote.clientAuthorized = 0;
  works->remote.clientFd = -1;
  works->remote.clientStream = nullptr;
  if (stream != nullptr && stream->close() != 0) logError("TCP close Error");
}
