#include "trx/Serial.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "remote/Audio.h"
#include "remote/ConsoleSpectrum.h"
#include "remote/Frames.h"
#include "state/ErrorCodes.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "trx/ExtIo.h"
#include "tuner/TuneControl.h"

namespace {

std::string serPort(Works* works) {
  std::lock_guard<std::mutex> lock(works->setup->textLock);
  return std::string(works->setup->SerPort, strnlen(works->setup->SerPort, sizeof works->setup->SerPort));
}

// The playback jitter buffer starts over, so that each transmission
// begins with a full buffer.
void resetPlaybackJitter(Works* works) { RequestPlaybackRestart(works); }

int sendText(Works* works, const char* text) {
  return writeSerialPort(works->trx.serFD.load(), text, strlen(text), works);
}

// What the client copy of a spectrum line needs from the record, as this
// thread (its only writer) last stored it: kept here too, so that a line
// whose lock try fails still goes to the client with the right shift.
struct ShiftSource {
  int mode = 0;
  int shiftHz = 0;
  int offsetHz = 0;
};
thread_local ShiftSource lastShift;

// The reader waits for bytes with the link's time-out. The enable byte is
// changed without telling this thread, so a silent line is looked at
// again at least this often; a new start of the link wakes it at once.
constexpr int WAIT_SLICE_MS = 250;
Wake g_serialWake;

int openPort(Works* works) {
  std::string path = serPort(works);
  logInfo("Init Serial Port %s", path.c_str());
  int fd = serialOpen(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    logError("Unable to open device %s", path.c_str());
    AddErrore(works, ERR_SERIAL_OPEN);
    return -1;
  }
  SerialSettings s;
  s.iflag = IGNPAR;
  s.cflag = CS8 | CREAD | CLOCAL;
  s.vmin = 1;
  s.speed = B115200;
  if (serialApply(fd, s) != 0) {
    logError("Unable to open device %s", path.c_str());
    trace("Serial: Unable to open device %s\n", path.c_str());
    serialClose(fd);
    AddErrore(works, ERR_SERIAL_OPEN);
    return -1;
  }
  logInfo("OK works->serFD=%d (%s)", fd, path.c_str());
  trace("------------------ OK works->serFD=%d (%s)\n", fd, path.c_str());
  return fd;
}

// One packet complete: decode or store it, forward it, then the requests.
void lengthCheck(const ExtIoPacket& p) {
  if (p.announcedLength != p.length)
    trace("----------> 3SERIAL : ERROR dataLength %d   %s!!!!!!\n", p.announcedLength, p.lengthChars);
}

void onPacket(Works* works, const ExtIoPacket& p) {
  if (p.type == 1 && p.hasPayload) {
    storeParameters(works, p.length, p.payload);
    sendWebSockSerParFrame(works, p.payload, p.length);
  } else if (p.type == 0 && p.hasPayload) {
    storeFFT(works, p.length, p.payload);
    if (works->setup->spectrumSource.load() == '0' && SerialLineForClient(works)) {
      uint8_t line[EXTIO_SPECTRUM_BINS];
      int n = SpectrumClientLine(p.payload, p.length, lastShift.mode, lastShift.shiftHz, lastShift.offsetHz, line);
      if (n > 0) sendWebSockSerSpectrFrame(works, line, n);
    }
  } else if (p.type > 1) {
    logInfo("Error3");
  }
  SendTrxRequests(works);
}

}  // namespace

int writeSerialPort(int fd, const char* text, size_t length, Works* works) {
  (void)works;
  if (fd < 0) return -1;
  ssize_t n = serialWriteAll(fd, text, length);
  if (n == static_cast<ssize_t>(length)) return 0;
  logError("Serial: \"%.*s\" not sent, error %d", static_cast<int>(length), text, errno);
  return -1;
}

void SerialLinkWake() { g_serialWake.signal(); }

void ExtIoLinkTimeout(Works* works, const char* line) {
  CoreState& core = works->core;
  // One raise per hold-off, even when two threads raise at once.
  int idle = 0;
  if (!core.linkErrorTimer.compare_exchange_strong(idle, EXTIO_HOLDOFF_MS)) return;
  if (works->trx.modeWorkIdx.load() == 1) AddErrore(works, ERR_ZOL_EXTIO);
  trace("%s", line);
}

void storeParameters(Works* works, int length, const uint8_t* block) {
  if (!tryLockTen(*works->paramLock)) {
    logError("serMut mutex cannot be locked");
    return;
  }
  TrxParams* p = works->trxParams;
  if (works->trx.paramsStarted.exchange(1) == 0) memset(p, 0, sizeof *p);
  if (DecodeParameterBlock(p, block, length) == 1) resetPlaybackJitter(works);
  lastShift = ShiftSource{p->mode, p->shiftHz, p->offsetHz};
  works->paramLock->unlock();
}

void storeFFT(Works* works, int length, const uint8_t* line) {
  float levels[EXTIO_DISPLAY_BINS];
  int n = SpectrumDisplayLine(line, length, levels);
  if (!tryLockTen(*works->paramLock)) {
    logError("serMut mutex cannot be locked");
    return;
  }
  uint32_t* display = works->trxSpectrum->line[1];
  for (int i = 0; i < n; i++) display[i] = std::bit_cast<uint32_t>(levels[i]);
  works->paramLock->unlock();
  if (n > 0) works->trx.displayLineMs = monoMs();
}

void SendTrxRequests(Works* works) {
  TrxTuneRequests(works, sendText);

  TunerState& t = works->tuner;
  uint8_t key = t.keyTuneRequest.load();
  if (key & 0x01) {
    if ((key & 0x02) == 0) {
      if (sendText(works, "RX;") == 0) {
        trace("SENT ZOL RX...\n");
        t.keyTuneHold = 30;
        t.keyTuneRequest.fetch_and(static_cast<uint8_t>(~0x01));
      }
    } else if (((key >> 4) & 1) == ((key >> 5) & 1)) {
      if (sendText(works, "TU120;TX2;") == 0) {
        trace("SENT ZOL TX2...\n");
        t.keyTuneRequest.fetch_and(static_cast<uint8_t>(~0x01));
      }
    }
  }

  AmpState& amp = works->amp;
  if (amp.powerRequest.load() & 0x01) {
    char text[24];
    snprintf(text, sizeof text, "TQ%04i;", amp.driveLevel.load());
    // A request whose text did not go out stays for the next packet.
    if (sendText(works, text) == 0) {
      int v = amp.powerRequest.load();
      while (!amp.powerRequest.compare_exchange_weak(v, (v & ~0x01) | 0x02)) {
      }
      trace("--------------- SENT POWER TQ;! (%s)\n", text);
    }
  }
}

void Serial(Works* works) {
  TrxState& trx = works->trx;
  const int generation = trx.serGeneration.load();
  auto enabled = [&] {
    return works->setup->serialLinkEnable.load() == '1' && works->core.running.load() != 0 &&
           trx.serGeneration.load() == generation;
  };
  // A port the previous run of the link left open is ours to close now.
  int previous = trx.serFD.exchange(-1);
  if (previous >= 0) serialClose(previous);
  int fd = openPort(works);
  if (fd < 0) return;
  trx.serFD = fd;

  ExtIoReader reader;
  // The link's time-out counts from the last byte (or the start).
  uint64_t lastByteMs = monoMs();
  uint64_t lastErrorMs = 0;
  g_serialWake.clear();
  // A spectrum line and its header in one read.
  uint8_t buf[EXTIO_MAX_LENGTH + 64];
  while (enabled()) {
    const uint64_t now = monoMs();
    const uint64_t idle = now - lastByteMs;
    if (idle >= static_cast<uint64_t>(EXTIO_TIMEOUT_MS)) {
      // Inside a packet the wait goes on (and keeps reporting); waiting
      // for one, the count starts again.
      if (reader.inPacket()) {
        ExtIoLinkTimeout(works, "---------------------------------------TIMEOUT EXT IO 3\n");
      } else {
        ExtIoLinkTimeout(works, "---------------------------------------TIMEOUT EXT IO 1\n");
        lastByteMs = now;
      }
    }
    // Until the time-out is due, at most a slice.
    const uint64_t since = now - lastByteMs;
    const uint64_t due = since < static_cast<uint64_t>(EXTIO_TIMEOUT_MS) ? EXTIO_TIMEOUT_MS - since : WAIT_SLICE_MS;
    int ready = waitReadable(fd, static_cast<int>(std::min<uint64_t>(due, WAIT_SLICE_MS)), &g_serialWake);
    if (ready == 0) continue;
    if (ready < 0) {
      // Woken (the loop test decides) or the wait failed: no spinning on it.
      if (enabled()) sleepMs(10);
      continue;
    }
    ssize_t got = serialRead(fd, buf, sizeof buf);
    if (got <= 0) {
      // A port that keeps failing (a converter pulled out) is reported
      // once a second, not at every poll.
      uint64_t t = monoMs();
      if (lastErrorMs == 0 || t - lastErrorMs >= 1000) {
        logError("error %d", errno);
        lastErrorMs = t;
      }
      ExtIoLinkTimeout(works, "---------------------------------------TIMEOUT EXT IO 2\n");
      sleepMs(10);
      continue;
    }
    lastByteMs = monoMs();
    for (ssize_t i = 0; i < got; i++) {
      ExtIoReader::Event e = reader.feed(buf[i]);
      if (e == ExtIoReader::Header) lengthCheck(reader.packet());
      if (e != ExtIoReader::Packet) continue;
      // A packet without payload ends at its header.
      if (!reader.packet().hasPayload || reader.packet().length == 0) lengthCheck(reader.packet());
      onPacket(works, reader.packet());
    }
  }
  trace("---------------------------------------Serial EXIT %x\n",
        static_cast<unsigned>(static_cast<unsigned char>(works->setup->serialLinkEnable.load())));
}
