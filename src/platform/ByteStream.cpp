/*
 * Passes each stream call to the tcp functions on one descriptor, which close() forgets first, so
 * that a second close() returns 0.
 */
#include "platform/ByteStream.h"

#include "platform/Socket.h"

ssize_t PlainStream::read(void* buf, size_t len, int timeoutMs) { return tcpRead(fd_, buf, len, timeoutMs); }

ssize_t PlainStream::write(const void* buf, size_t len) { return tcpWrite(fd_, buf, len); }

ssize_t PlainStream::writeSome(const void* buf, size_t len) { return tcpWriteNow(fd_, buf, len); }

void PlainStream::shutdown() { tcpShutdown(fd_); }

int PlainStream::close() {
  int fd = fd_;
  fd_ = -1;
  return fd >= 0 ? tcpClose(fd) : 0;
}
