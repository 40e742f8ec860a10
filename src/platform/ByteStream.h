// The byte stream of one connection, plain TCP or TLS over it, behind one
// small interface: the handshake, the frame reader and the senders read and
// write through it without knowing which form they speak over.
#pragma once

#include <sys/types.h>

#include <cstddef>

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // One read of at most len bytes, waiting at most timeoutMs for data.
  // Returns the bytes read, 0 at end of stream (errno 0), or -1 with errno
  // (EAGAIN after the time-out, ESHUTDOWN at shutdown, EINTR, or the
  // failure's own).
  virtual ssize_t read(void* buf, size_t len, int timeoutMs) = 0;
  // Writes len bytes. Returns len, or a shorter count or -1 when the
  // stream failed or the socket's send time-out ran out (errno set).
  virtual ssize_t write(const void* buf, size_t len) = 0;
  // Writes what the socket takes now, without waiting: the bytes taken
  // (perhaps fewer than len), or -1 with errno (EAGAIN when none fit).
  // A caller that got EAGAIN offers the same bytes again.
  virtual ssize_t writeSome(const void* buf, size_t len) = 0;
  // Cuts the stream: a read or write blocked in another thread returns.
  // The descriptor stays valid until close().
  virtual void shutdown() = 0;
  // Ends the stream and closes its socket. Returns 0 or -1 with errno.
  virtual int close() = 0;
  virtual int fd() const = 0;
};

// The plain form: the socket's bytes as they are.
class PlainStream : public ByteStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ssize_t read(void* buf, size_t len, int timeoutMs) override;
  ssize_t write(const void* buf, size_t len) override;
  ssize_t writeSome(const void* buf, size_t len) override;
  void shutdown() override;
  int close() override;
  int fd() const override { return fd_; }

 private:
  int fd_;
};
