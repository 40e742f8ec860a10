/*
 * Finds the keyboard and turns its byte stream into whole events. The path from findKeyboard goes
 * to openKeyboard, which settles the record size; readKeyEvent then gathers bytes in the Keyboard
 * until a record is full. That partial record is shared state without a lock, so a Keyboard serves
 * one reader at a time.
 */
#include "platform/InputEvents.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Paths.h"

bool decodeInputEvent(const unsigned char* record, size_t size, KeyEvent* out) {
  if (size != 16 && size != 24) return false;
  // Counting from the end skips a time stamp of either width: 8 bytes of 16, or 16 of 24.
  const unsigned char* tail = record + size - 8;
  std::memcpy(&out->type, tail, 2);
  std::memcpy(&out->code, tail + 2, 2);
  std::memcpy(&out->value, tail + 4, 4);
  return true;
}

bool findKeyboard(std::string* path) {
  std::string pattern = sysPath("/dev/input/by-id/*-event-kbd");
  glob_t g{};
  bool found = glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0;
  if (found) {
    std::string p = g.gl_pathv[0];
    // The root is taken off again because openKeyboard passes the path through sysPath itself.
    const std::string& root = sysRoot();
    *path = root.empty() ? p : p.substr(root.size());
  }
  globfree(&g);
  return found;
}

int openKeyboard(const std::string& path, Keyboard* kbd) {
  std::string real = sysPath(path);
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  fstat(fd, &st);
  kbd->fd = fd;
  kbd->path = path;
  kbd->have = 0;
  if (S_ISFIFO(st.st_mode)) {
    // Must follow the read open: a non-blocking write-only open of a FIFO without a reader fails
    // with ENXIO.
    kbd->keepOpen = ::open(real.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    kbd->recordBytes = BOARD_EVENT_BYTES;
  } else {
    // The kernel's own layout for this program's word size.
    kbd->recordBytes = sizeof(struct input_event);
  }
  return 0;
}

int grabKeyboard(Keyboard* kbd) { return ioctl(kbd->fd, EVIOCGRAB, 1) == 0 ? 0 : -1; }

int readKeyEvent(Keyboard* kbd, KeyEvent* event) {
  for (;;) {
    int ready = waitReadable(kbd->fd, -1);
    if (ready < 0) {
      if (wakeRequested()) return 0;
      return -1;
    }
    if (ready == 0) continue;
    // Asks only for what the record lacks: with 10 of 16 bytes held, at most 6 are read, so the
    // next event stays queued.
    ssize_t n = ::read(kbd->fd, kbd->pending + kbd->have, kbd->recordBytes - kbd->have);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (n == 0) {
      // Every writer is gone (only when the FIFO's own writer could not be opened).
      errno = ENODEV;
      return -1;
    }
    kbd->have += static_cast<size_t>(n);
    if (kbd->have < kbd->recordBytes) continue;
    kbd->have = 0;
    decodeInputEvent(kbd->pending, kbd->recordBytes, event);
    return 1;
  }
}

void closeKeyboard(Keyboard* kbd) {
  if (kbd->fd >= 0) ::close(kbd->fd);
  if (kbd->keepOpen >= 0) ::close(kbd->keepOpen);
  kbd->fd = kbd->keepOpen = -1;
}
