// TCP sockets for the remote station server: the listening socket, the
// client's connection, reads with a time-out that shutdown cuts short, and
// writes that never raise SIGPIPE when the client has gone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Which step of setting up the listening socket failed.
enum class ListenStep { None, Socket, Bind, Listen };

// The file of a bench root that names the one address the server binds
// ("127.0.0.1"); without it (the board) every local address is bound.
inline constexpr const char* REMOTE_LISTEN_FILE = "/var/bench/remote_listen";

// A TCP/IPv4 socket with SO_REUSEADDR, bound to every local address (or
// the bench root's one) at port, listening with backlog. Returns the
// descriptor, or -1 with errno and the step that failed.
int tcpListen(uint16_t port, int backlog, ListenStep& failed);

// Waits at most timeoutMs for one connection (or shutdown). Returns its
// descriptor, TCP_NONE when none came in time (a client that gave up in
// the backlog included), TCP_WOKEN when wakeAll() was called, -1 with
// errno when accept failed.
inline constexpr int TCP_WOKEN = -2;
inline constexpr int TCP_NONE = -3;
int tcpAccept(int listenFd, int timeoutMs);

// What a failed accept means for the server.
enum class AcceptFailure {
  Transient,  // that one connection failed (a network error passed on): go on
  Resources,  // out of descriptors or memory: back off briefly, then go on
  Listener,   // the listening socket itself is unusable: open it anew
};
AcceptFailure tcpAcceptFailure(int err);
// The peer's dotted address. Returns 0, or -1 with errno.
int tcpPeerAddress(int fd, char* out, size_t outSize);

// The port a socket is bound to (the one the system chose for port 0), or
// -1 with errno.
int tcpLocalPort(int fd);

// SO_RCVTIMEO of the connection. Returns 0 or -1 with errno.
int tcpSetReceiveTimeout(int fd, int microseconds);

// SO_SNDTIMEO of the connection. Returns 0 or -1 with errno.
int tcpSetSendTimeout(int fd, int microseconds);

// SO_SNDBUF of the connection (the kernel doubles it for its own
// bookkeeping); fixing it also stops the kernel from growing it. 0 or -1
// with errno.
int tcpSetSendBuffer(int fd, int bytes);

// The bytes written to fd that the peer has not yet taken (SIOCOUTQ), or
// -1 with errno.
int tcpUnsent(int fd);

// shutdown(SHUT_RDWR): a write or read blocked on fd in another thread
// returns, the descriptor stays valid until closed. 0 or -1 with errno.
int tcpShutdown(int fd);

// One read of at most len bytes, waiting at most timeoutMs for data.
// Returns the bytes read, 0 at end of stream (errno 0), or -1 with errno:
// EAGAIN after the time-out, ESHUTDOWN when wakeAll() was called, EINTR
// when a signal cut the read short.
ssize_t tcpRead(int fd, void* buf, size_t len, int timeoutMs);

// The connection's first byte, left in the socket for the next read:
// waits at most timeoutMs. Returns the byte (0..255), or -1 with errno
// (EAGAIN after the time-out, 0 at end of stream, ESHUTDOWN at shutdown).
int tcpPeekByte(int fd, int timeoutMs);

// One write call (MSG_NOSIGNAL). Returns what send() returns.
ssize_t tcpWrite(int fd, const void* buf, size_t len);

// One write that does not wait (MSG_NOSIGNAL | MSG_DONTWAIT): what send()
// returns, -1 with EAGAIN when the socket takes nothing now.
ssize_t tcpWriteNow(int fd, const void* buf, size_t len);

// shutdown(SHUT_WR): the peer reads the end of the stream after what was
// sent; reading goes on. 0 or -1 with errno.
int tcpShutdownWrite(int fd);

// close(2); 0 or -1 with errno.
int tcpClose(int fd);

// The machine's host name (gethostname); "" when it has none.
std::string localHostName();
