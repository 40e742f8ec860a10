// termios serial ports. Paths are system paths ("/dev/ttyAMA0"); the door
// puts them under the station root. On the bench the nodes are links to
// pseudo-terminals whose other ends are the simulated peers.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>

struct SerialSettings {
  tcflag_t iflag = 0;
  tcflag_t oflag = 0;
  tcflag_t cflag = 0;
  tcflag_t lflag = 0;
  cc_t vmin = 1;
  cc_t vtime = 0;
  speed_t speed = B115200;
};

// open(2) on sysPath(path); returns the descriptor or -1 (errno kept).
int serialOpen(const char* path, int flags);
// Discards pending input (TCIFLUSH), sets both speeds and applies the
// settings at once (TCSANOW). Returns 0 or -1 (errno kept).
int serialApply(int fd, const SerialSettings& s);
// Changes only VMIN and VTIME, at once and without discarding input
// (an answer may be on its way already). Returns 0 or -1 (errno kept).
int serialSetReadTimeout(int fd, cc_t vmin, cc_t vtime);
// Bytes waiting to be read (FIONREAD); -1 on error.
int serialPending(int fd);
// Writes all of buf, repeating for the remainder; returns the bytes
// written, or -1 when a write fails before anything went out.
ssize_t serialWriteAll(int fd, const void* buf, size_t len);
ssize_t serialRead(int fd, void* buf, size_t len);
void serialClose(int fd);
