#include "platform/Socket.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Every local address, as on the board; a bench root may name one address
// (its loopback), so that a PC on a network does not expose its station.
in_addr_t listenAddress() {
  if (onBench()) {
    OpenResult how;
    if (FILE* f = openForReading(REMOTE_LISTEN_FILE, &how)) {
      char text[64] = {};
      bool got = fscanf(f, "%63s", text) == 1;
      fclose(f);
      struct in_addr a;
      if (got && inet_pton(AF_INET, text, &a) == 1) return a.s_addr;
    }
  }
  return htonl(INADDR_ANY);
}

}  // namespace

int tcpListen(uint16_t port, int backlog, ListenStep& failed) {
  failed = ListenStep::None;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failed = ListenStep::Socket;
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = listenAddress();
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    failed = ListenStep::Bind;
    return -1;
  }
  if (listen(fd, backlog) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    failed = ListenStep::Listen;
    return -1;
  }
  return fd;
}

int tcpAccept(int listenFd, int timeoutMs) {
  int ready = waitReadable(listenFd, timeoutMs);
  if (ready < 0) {
    if (wakeRequested()) return TCP_WOKEN;
    errno = EBADF;  // the poll refused the listening socket
    return -1;
  }
  if (ready == 0) return TCP_NONE;
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // A client that gave up between the poll and the accept.
    if (errno == ECONNABORTED || errno == EINTR || errno == EAGAIN) return TCP_NONE;
    return -1;
  }
  return fd;
}

// Sorts by what would happen on the next accept: a shortage may pass, whereas a bad listening
// descriptor would fail again each time.
AcceptFailure tcpAcceptFailure(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::Resources;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return AcceptFailure::Listener;
    default:
      // Linux passes a new connection's pending network error (EPROTO,
      // ENETDOWN, EHOSTUNREACH, ...) on through accept: that client is
      // lost, the next one is not.
      return AcceptFailure::Transient;
  }
}

int tcpPeerAddress(int fd, char* out, size_t outSize) {
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) return -1;
  // The longest dotted address needs 16 bytes with its NUL; a smaller buffer fails with ENOSPC.
  if (inet_ntop(AF_INET, &addr.sin_addr, out, static_cast<socklen_t>(outSize)) == nullptr) return -1;
  return 0;
}

int tcpLocalPort(int fd) {
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

int tcpSetReceiveTimeout(int fd, int microseconds) {
  struct timeval tv;
  // 1500000 becomes 1 s and 500000 us. Zero in both fields means no time-out at all.
  tv.tv_sec = microseconds / 1000000;
  tv.tv_usec = microseconds % 1000000;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int tcpSetSendTimeout(int fd, int microseconds) {
  struct timeval tv;
  tv.tv_sec = microseconds / 1000000;
  tv.tv_usec = microseconds % 1000000;
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int tcpSetSendBuffer(int fd, int bytes) { return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

int tcpUnsent(int fd) {
  int n = 0;
  if (ioctl(fd, SIOCOUTQ, &n) != 0) return -1;
  return n;
}

int tcpShutdown(int fd) { return shutdown(fd, SHUT_RDWR); }

namespace {
// Waits for data: 0 when there is some, -1 with errno (EAGAIN after the
// time-out, ESHUTDOWN at shutdown).
int awaitData(int fd, int timeoutMs) {
  int ready = waitReadable(fd, timeoutMs);
  if (ready > 0) return 0;
  errno = ready == 0 ? EAGAIN : wakeRequested() ? ESHUTDOWN : EBADF;
  return -1;
}
}  // namespace

ssize_t tcpRead(int fd, void* buf, size_t len, int timeoutMs) {
  if (awaitData(fd, timeoutMs) != 0) return -1;
  // EINTR is handed back: the server counts its own retries.
  ssize_t n = recv(fd, buf, len, 0);
  // recv leaves errno alone at end of stream, so a stale value is cleared.
  if (n == 0) errno = 0;
  return n;
}

int tcpPeekByte(int fd, int timeoutMs) {
  for (;;) {
    if (awaitData(fd, timeoutMs) != 0) return -1;
    unsigned char byte = 0;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK);
    if (n == 1) return byte;
    // 0 is a valid byte value here, so end of stream has to be -1, marked by errno 0.
    if (n == 0) {
      errno = 0;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

ssize_t tcpWrite(int fd, const void* buf, size_t len) { return send(fd, buf, len, MSG_NOSIGNAL); }

ssize_t tcpWriteNow(int fd, const void* buf, size_t len) { return send(fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT); }

int tcpShutdownWrite(int fd) { return shutdown(fd, SHUT_WR); }

int tcpClose(int fd) { return close(fd); }

std::string localHostName() {
  char name[256] = {};
  // The call gets one byte less than the zeroed buffer holds, so a cut name is still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}
