/*
 * Opens, configures, reads and writes terminal devices through plain descriptors that the caller
 * owns; no state is kept here. A port is opened first, then given its settings, and its read
 * time-out can be changed between reads.
 */
#include "platform/Serial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Paths.h"

int serialOpen(const char* path, int flags) {
  std::string p = sysPath(path);
  return ::open(p.c_str(), flags | O_CLOEXEC);
}

int serialApply(int fd, const SerialSettings& s) {
  struct termios t {};
  // Starting from the current attributes keeps the control characters that are not set below.
  if (tcgetattr(fd, &t) != 0) return -1;
  t.c_iflag = s.iflag;
  t.c_oflag = s.oflag;
  t.c_cflag = s.cflag;
  t.c_lflag = s.lflag;
  t.c_cc[VMIN] = s.vmin;
  t.c_cc[VTIME] = s.vtime;
  tcflush(fd, TCIFLUSH);
  if (cfsetispeed(&t, s.speed) != 0 || cfsetospeed(&t, s.speed) != 0) return -1;
  return tcsetattr(fd, TCSANOW, &t);
}

int serialSetReadTimeout(int fd, cc_t vmin, cc_t vtime) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return -1;
  // VMIN and VTIME count only outside canonical mode.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  t.c_cc[VMIN] = vmin;
  t.c_cc[VTIME] = vtime;
  return tcsetattr(fd, TCSANOW, &t);
}

int serialPending(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

ssize_t serialWriteAll(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // A failure after some bytes went out returns the short count, so compare the result with len.
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t serialRead(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

void serialClose(int fd) {
  if (fd >= 0) ::close(fd);
}
