/*
 * Opens and configures the serial device named in the settings, then sends commands framed by
 * their CRC. OpenLinear publishes the descriptor in linFD, and failures go through openFailed to
 * the log and the shared error fields. A failed send is only reported by the return value, since
 * the link's time-out handles the retry.
 */
#include "amp/LinearPort.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "amp/Crc8.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

std::string linPort(Works* works) {
  std::lock_guard<std::mutex> lock(works->setup->textLock);
  // The length is bounded by the field's size, so a name filling it without a terminator is still
  // read correctly.
  return std::string(works->setup->LinPort, strnlen(works->setup->LinPort, sizeof works->setup->LinPort));
}

void openFailed(Works* works, const char* what, const std::string& path) {
  logError("%s %s", what, path.c_str());
  trace("%s %s\n", what, path.c_str());
  char text[104];
  snprintf(text, sizeof text, "Linear: %s %s", what, path.c_str());
  works->core.openErrorText.set(text);
  // Set after the text, so whoever sees the flag finds the matching message.
  works->core.openError = 1;
}

}  // namespace

int OpenLinear(Works* works) {
  std::string path = linPort(works);
  logInfo("Init Linear Port %s", path.c_str());
  // Not our controlling terminal, whatever the session.
  int fd = serialOpen(path.c_str(), O_RDWR | O_NOCTTY);
  // Stored before the settings are applied, so the link thread can close the descriptor on exit
  // even if configuration fails.
  works->amp.linFD = fd;
  if (fd < 0) {
    openFailed(works, "Unable to open device", path);
    return -1;
  }
  // 115200 8N1, raw, no flow control; reads return after one byte or 0.5 s.
  SerialSettings s;
  s.iflag = IGNPAR;
  s.oflag = 0;
  s.cflag = B115200 | CS8 | CREAD | HUPCL | CLOCAL;
  s.lflag = 0;
  s.vmin = 1;
  s.vtime = 5;
  s.speed = B115200;
  if (serialApply(fd, s) != 0) {
    openFailed(works, "Unable to set comm port", path);
    return -1;
  }
  trace("OK works->linFD=%d (%s) stato:%d\n", fd, path.c_str(), linearProcessStatus.load());
  logInfo("OK works->linFD=%d (%s)", fd, path.c_str());
  return 0;
}

int writeLinearPort(int fd, const char* text, size_t length, Works* works) {
  (void)works;
  // One buffer, so the frame leaves in one write where the driver allows.
  char frame[2 + 256];
  int rc = 0;
  if (length > sizeof frame - 2) {
    logError("Linear: command of %zu characters not sent", length);
    rc = -1;
  } else {
    // Two digits plus a terminator, which the text then overwrites: a 5-character command leaves
    // as 7 bytes.
    snprintf(frame, 3, "%02x", Sys_Crc8Calculation(text, length));
    memcpy(frame + 2, text, length);
    ssize_t n = fd >= 0 ? serialWriteAll(fd, frame, length + 2) : -1;
    if (n != static_cast<ssize_t>(length + 2)) rc = -1;
  }
  counterrortimeout = 0;
  return rc;
}
