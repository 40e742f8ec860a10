/*
 * Asks a transceiver for its frequency over and over and stores each valid reply in
 * works->trx.catFrequency. CatSerial opens the port and drives a CatPoll through the states 3, 2,
 * 1 and back to 3; writeSerialCatPort restarts the idle count through currentPoll. The loop ends
 * when the setting is off, the program stops or catSerGeneration moves on. The descriptor then
 * remains in catSerFD, and the next start closes it before opening.
 */
#include "trx/CatSerial.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "state/Works.h"
#include "trx/Ft817.h"

namespace {

std::string catSerialPort(Works* works) {
  std::lock_guard<std::mutex> lock(works->setup->textLock);
  return std::string(works->setup->CatSerialPort,
                     strnlen(works->setup->CatSerialPort, sizeof works->setup->CatSerialPort));
}

void openFailed(Works* works, const char* what, const std::string& path) {
  logError("%s %s", what, path.c_str());
  char text[104];
  snprintf(text, sizeof text, "CAT: %s %s", what, path.c_str());
  // The text goes in before the flag, so whoever sees openError set finds the matching message.
  works->core.openErrorText.set(text);
  works->core.openError = 2;
}

int openPort(Works* works) {
  std::string path = catSerialPort(works);
  logInfo("Init CATSerial Port %s", path.c_str());
  int fd = serialOpen(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    openFailed(works, "Unable to open device", path);
    return -1;
  }
  // 38400 baud, 8 data bits, 2 stop bits, no parity.
  SerialSettings s;
  s.iflag = IGNPAR;
  s.cflag = CS8 | CREAD | CSTOPB | CLOCAL;
  s.vmin = 1;
  s.speed = B38400;
  if (serialApply(fd, s) != 0) {
    openFailed(works, "Unable to set comm port", path);
    serialClose(fd);
    return -1;
  }
  logInfo("OK works->catSerFD=%d (%s)", fd, path.c_str());
  trace("---------------- OK works->catSerFD=%d (%s)\n", fd, path.c_str());
  return fd;
}

// The poll's state: 3 send the request, 2 collecting the answer, 1 answer
// complete; what was last sent; idle milliseconds since the last write.
struct CatPoll {
  int catProcessStatus = 3;
  int lastCommandSent = 0;
  int counterimeoutCAT = 0;
  uint8_t answer[FT817_ANSWER_BYTES] = {};
  int got = 0;
  uint64_t lastErrorMs = 0;
};

// Only this thread writes to the port, so the idle count lives with it.
thread_local CatPoll* currentPoll = nullptr;

}  // namespace

int writeSerialCatPort(int fd, const uint8_t* bytes, size_t length, Works*) {
  // The pointer is null on threads outside the poll loop, which leaves the count alone.
  if (currentPoll != nullptr) currentPoll->counterimeoutCAT = 0;
  return serialWriteAll(fd, bytes, length) == static_cast<ssize_t>(length) ? 0 : -1;
}

void DecodeCatSerialCmd(Works* works, const uint8_t* a, int length) {
  if (length < FT817_ANSWER_BYTES) return;
  uint32_t hz = 0;
  if (Ft817DecodeFrequency(a, &hz) == 0)
    works->trx.catFrequency = hz;
  else
    trace("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", a[0], a[1], a[2], a[3], a[4]);
}

void CatSerial(Works* works) {
  TrxState& trx = works->trx;
  // The number is taken once at the start: a loop begun at 4 ends as soon as the counter reads 5,
  // so a newer start can replace it.
  const int generation = trx.catSerGeneration.load();
  auto enabled = [&] {
    return works->setup->catSerialEnable.load() == '1' && works->core.running.load() != 0 &&
           trx.catSerGeneration.load() == generation;
  };
  int previous = trx.catSerFD.exchange(-1);
  if (previous >= 0) serialClose(previous);
  int fd = openPort(works);
  if (fd < 0) return;
  trx.catSerFD = fd;

  CatPoll poll;
  currentPoll = &poll;
  while (enabled()) {
    switch (poll.catProcessStatus) {
      case 3:
        if (writeSerialCatPort(fd, FT817_READ_FREQ, sizeof FT817_READ_FREQ, works) != 0)
          logError("CatSerial: request not sent");
        // A failed write goes on to the same wait; the timeout there brings the next attempt.
        poll.lastCommandSent = 3;
        poll.catProcessStatus = 2;
        break;
      case 2: {
        int pending = serialPending(fd);
        if (pending == 0) {
          // The count grows by one per empty pass of about 1 ms and received bytes do not reset
          // it, so the limit covers the pauses of a whole answer together.
          poll.counterimeoutCAT++;
          sleepMs(1);
          if (poll.counterimeoutCAT >= CAT_SERIAL_TIMEOUT_MS) {
            trace("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
            // Bytes of a partial answer are dropped, or the next answer would be appended to them.
            poll.got = 0;
            poll.catProcessStatus = 3;
            sleepMs(CAT_SERIAL_PAUSE_MS);
          }
          break;
        }
        uint8_t byte = 0;
        ssize_t n = pending < 0 ? -1 : serialRead(fd, &byte, 1);
        if (n != 1) {
          // A port that keeps failing is reported once a second.
          uint64_t now = monoMs();
          if (poll.lastErrorMs == 0 || now - poll.lastErrorMs >= 1000) {
            logError("timeout %d\n", static_cast<int>(n));
            poll.lastErrorMs = now;
          }
          sleepMs(20);
          break;
        }
        // got is below FT817_ANSWER_BYTES here: the last byte moves to state 1, which zeroes it
        // before collecting resumes.
        poll.answer[poll.got++] = byte;
        if (poll.got == FT817_ANSWER_BYTES) poll.catProcessStatus = 1;
        break;
      }
      default:
        if (poll.lastCommandSent == 3) {
          DecodeCatSerialCmd(works, poll.answer, poll.got);
          sleepMs(20);
          poll.lastCommandSent = 0;
        }
        poll.got = 0;
        poll.catProcessStatus = 3;
        break;
    }
  }
  // poll is about to go out of scope; the pointer must not outlive it.
  currentPoll = nullptr;
}
