#include "remote/Wsocket.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "config/Certificate.h"
#include "platform/ByteStream.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Socket.h"
#include "platform/Tls.h"
#include "remote/ClientFrames.h"
#include "remote/FrameReader.h"
#include "remote/Frames.h"
#include "remote/Handshake.h"
#include "remote/RemoteKeying.h"
#include "state/Works.h"
#include "system/Network.h"

namespace {

// The client must send something every 0.9 s (the heartbeat serves).
constexpr int RECEIVE_TIMEOUT_US = 900000;
constexpr int RECEIVE_TIMEOUT_MS = RECEIVE_TIMEOUT_US / 1000;
constexpr int SEND_TIMEOUT_US = 900000;
constexpr int READ_RETRIES = 10;
// A refused password costs the next client this long, so guessing is slow.
constexpr unsigned REFUSAL_DELAY_MS = 2000;
// The whole upgrade request (with a TLS handshake under it) must be in
// within this long of the accept, the password frame within this long:
// the read time-out alone restarts with every byte, so a client dripping
// its bytes would hold the only slot for as long as it liked.
constexpr uint64_t REQUEST_DEADLINE_MS = 5000;
constexpr uint64_t PASSWORD_DEADLINE_MS = 10000;
// While no client comes the accept waits in slices this long, each one a
// beat the watchdog sees.
constexpr int ACCEPT_SLICE_MS = 200;
// Out of descriptors or memory: the next accept after this long.
constexpr unsigned ACCEPT_BACKOFF_MS = 250;
// A listening socket that could not be set up, or became unusable, is
// tried again after this long.
constexpr unsigned RELISTEN_DELAY_MS = 3000;

void beat(Works* works) { works->remote.wsockBeats++; }

// A pause of the server's own, beating as it waits; shutdown cuts it short.
void waitBeating(Works* works, unsigned ms) {
  for (unsigned waited = 0; waited < ms && !wakeRequested(); waited += ACCEPT_SLICE_MS) {
    beat(works);
    sleepMs(ms - waited < ACCEPT_SLICE_MS ? ms - waited : ACCEPT_SLICE_MS);
  }
  beat(works);
}

// True (and logged) once the connection's deadline has passed.
bool outOfTime(const ClientConnection& conn, const char* what) {
  if (!deadlinePassed(conn.deadline)) return false;
  logError("%s not in %llu ms after the accept: connection closed", what,
           static_cast<unsigned long long>(monoMs() - conn.acceptedMs));
  return true;
}

double elapsedMs(uint64_t startUs) { return static_cast<double>(monoUs() - startUs) / 1000.0; }

void logLine(const HandshakeState& st, const LineResult& r, const std::string& line) {
  logInfo("Received %d bytes %s", static_cast<int>(line.size()), line.c_str());
  if (r.prefix >= 0)
    logInfo("Caught %s go to status %d/%d\n", requestHeader[r.prefix], st.counter, REQUEST_HEADER_COUNT);
  if (r.keyCaught) {
    logInfo("Caught key %s", r.rawKey.c_str());
    logInfo("Caught key %s", st.key.c_str());
  }
  if (r.blank) logInfo("status advanced %d", st.counter);
}

// Reads the upgrade request. The bytes that follow it (a client may send
// its first frame at once) are kept in stream. Returns 0 when complete,
// -1 with the read's errno in failure.
int readRequest(Works* works, const ClientConnection& conn, ByteStream& link, HandshakeState& st, FrameStream& stream,
                int& failure) {
  HeaderLineSplitter split;
  uint8_t chunk[RECEIVE_BUFFER_SIZE];
  int retries = 0;
  while (!st.complete) {
    sleepMs(10);
    beat(works);
    if (outOfTime(conn, "the whole upgrade request")) {
      failure = ETIMEDOUT;
      return -1;
    }
    uint64_t start = monoUs();
    ssize_t n = link.read(chunk, sizeof chunk, deadlineWait(conn.deadline, RECEIVE_TIMEOUT_MS));
    if (n == 0) {
      // The stream ended half-way through the request: nothing more will
      // come, the client is dropped at once.
      logError("TCP read error %d: the client ended its stream during the handshake", 0);
      failure = 0;
      return -1;
    }
    if (n < 0) {
      int e = errno;
      if (outOfTime(conn, "the whole upgrade request")) {
        failure = ETIMEDOUT;
        return -1;
      }
      logError("TCP read error %d", e);
      logInfo("time= %f mSec rc=%d errno=%d\n", elapsedMs(start), static_cast<int>(n), e);
      failure = e;
      if (e != EINTR) return -1;
      if (++retries > READ_RETRIES) break;  // answer with what was gathered
      sleepMs(10);
      continue;
    }
    retries = 0;
    ssize_t i = 0;
    for (; i < n && !st.complete; i++) {
      if (!split.push(static_cast<char>(chunk[i]))) continue;
      LineResult r = handshakeLine(st, split.line);
      logLine(st, r, split.line);
    }
    if (st.complete) stream.append(chunk + i, static_cast<size_t>(n - i));
  }
  return 0;
}

void sendResponse(ByteStream& link, const HandshakeState& st) {
  for (const std::string& line : handshakeResponse(st)) {
    errno = 0;
    ssize_t n = link.write(line.data(), line.size());
    logInfo("sent %d bytes error %d", static_cast<int>(n), errno);
    logInfo("%s", line.c_str());
  }
}

// The log texts of a failed read of the rest of a frame, by its form.
const char* restFailure(const FrameInfo& f, size_t have) {
  unsigned len7 = f.b1 & 0x7F;
  if (len7 <= 125) return "TCP read Error 3a %d";
  if (len7 == 126) return "TCP read Error 4a %d";
  if (!(f.b1 & 0x80) && have < 6) return "TCP read Error 1a %d";
  return "TCP read Error 5a %d";
}

// Why a read ended the connection, for the log line of a release.
const char* readEnd(ssize_t n, int e) {
  if (wakeRequested()) return "station shutdown";
  if (n == 0) return "the client closed its stream";
  if (e == EAGAIN || e == EWOULDBLOCK) return "heartbeat silence";
  if (e == ECONNRESET || e == EPIPE) return "connection reset";
  return "read error";
}

// Returns why the connection ended.
const char* frameLoop(Works* works, ClientConnection& conn, ByteStream& link, FrameStream& stream) {
  int retries = 0;
  SendBacklog backlog;
  for (;;) {
    beat(works);
    int unsent = tcpUnsent(conn.fd);
    if (sendBacklogStalled(backlog, unsent, monoMs())) {
      logError("the client has read nothing for %llu ms, %d bytes wait unsent: connection closed",
               static_cast<unsigned long long>(monoMs() - backlog.sinceMs), unsent);
      return "send stall";
    }
    if (outOfTime(conn, "the password frame")) return "no password in time";
    if (passphraseChanged(works, conn)) {
      logInfo("the remote password was changed: connection closed");
      return "the password was changed";
    }
    FrameInfo f;
    FrameScan scan = scanFrame(stream.buf, stream.have, f);
    if (scan == FrameScan::TooLong) {
      logError("frame of %llu bytes beyond the receive buffer of %d: connection ended",
               static_cast<unsigned long long>(f.total), static_cast<int>(RECEIVE_BUFFER_SIZE));
      return "a frame too long";
    }
    if (scan == FrameScan::Malformed) {
      logError("frame count below its own two bytes: connection ended");
      return "a malformed frame";
    }
    if (scan == FrameScan::Complete) {
      if (dispatchFrame(works, conn, stream.buf, f) == FrameAction::End) return conn.endReason;
      if (!conn.awaitingPassword) conn.deadline = Deadline{};
      stream.consume(static_cast<size_t>(f.total));
      continue;
    }
    // Still in the first four bytes of a frame: silence and end of stream
    // are told apart from a frame cut short.
    bool first = stream.have < 4;
    uint64_t start = monoUs();
    ssize_t n = link.read(stream.space(), stream.spaceLeft(), deadlineWait(conn.deadline, RECEIVE_TIMEOUT_MS));
    if (n > 0) {
      stream.have += static_cast<size_t>(n);
      retries = 0;
      continue;
    }
    int e = errno;
    if (outOfTime(conn, "the password frame")) return "no password in time";
    if (first) {
      logError("TCP read Error 1a %d", e);
      logInfo("time= %f mSec rc=%d errno=%d\n", elapsedMs(start), static_cast<int>(n), e);
      if (e == EINTR) {
        logError("TCP read Error 1b %d", e);
        if (++retries > READ_RETRIES) {
          logError("TCP read Error 1b count exceeded %d", retries);
          return readEnd(n, e);
        }
        sleepMs(10);
        continue;
      }
      logError("TCP read Error 2a %d", e);
      return readEnd(n, e);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    logError(restFailure(f, stream.have), e);
#pragma GCC diagnostic pop
    logError("TCP read Error 6a %d", static_cast<int>(n));
    return readEnd(n, e);
  }
}

// One client, from the upgrade request to the end of its connection.
void serveClient(Works* works, ClientConnection& conn, std::unique_ptr<ByteStream> link) {
  HandshakeState st;
  FrameStream stream;
  int failure = 0;
  if (readRequest(works, conn, *link, st, stream, failure) != 0) {
    printf("TCP read error 1b %d\n", failure);
    fflush(stdout);
    link->close();
    waitBeating(works, 1000);
    return;
  }
  if (st.plainGet) {
    // A browser on the LAN asking for the console: the page or one of its
    // files, then the connection ends. The console then comes back with an
    // upgrade.
    std::string answer = plainGetResponse(st);
    size_t sent = 0;
    while (sent < answer.size()) {
      ssize_t n = link->write(answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    logInfo("HTTP GET %s: %d of %d bytes sent", st.path.c_str(), static_cast<int>(sent),
            static_cast<int>(answer.size()));
    link->close();
    return;
  }
  sendResponse(*link, st);
  conn.deadline = deadlineAfter(conn.acceptedMs, PASSWORD_DEADLINE_MS);
  works->remote.sendDropped = 0;
  works->remote.clientStandard = st.standard ? 1 : 0;
  works->remote.clientStream = link.get();
  works->remote.connectionSerial++;
  works->remote.clientFd = conn.fd;
  conn.awaitingPassword = true;
  const char* ended = frameLoop(works, conn, *link, stream);
  // Nothing stays keyed without its operator.
  releaseRemoteKeying(works, ended);
  logInfo("TCP exiting");
  closeClientSocket(works, link.get());
  logInfo("TCP closed");
}

// The listening socket. A failure (the port taken by another program, say)
// is logged once and tried again every few seconds: the panel must not be
// restarted over it, and remote operation comes as soon as the port is
// free. Returns the socket, or -1 at shutdown.
int listenUntilUp(Works* works, uint16_t port) {
  int lastErr = 0;
  ListenStep lastStep = ListenStep::None;
  while (!wakeRequested()) {
    ListenStep failed;
    int listenFd = tcpListen(port, 1, failed);
    if (listenFd >= 0) {
      // Port 0 takes a free one: the log names the one it is.
      int bound = tcpLocalPort(listenFd);
      logInfo("Listening on port %d", bound > 0 ? bound : port);
      return listenFd;
    }
    int e = errno;
    if (e != lastErr || failed != lastStep) {
      if (failed == ListenStep::Socket) logError("Socket open error %d", e);
      if (failed == ListenStep::Bind) logError("Binding error %d", e);
      if (failed == ListenStep::Listen) logError("Listening error %d", e);
      logInfo("listening is tried again every %u ms", RELISTEN_DELAY_MS);
    }
    lastErr = e;
    lastStep = failed;
    waitBeating(works, RELISTEN_DELAY_MS);
  }
  return -1;
}

// A run of the same accept failure is logged once, and its end once.
struct AcceptLog {
  int err = 0;
  unsigned repeats = 0;
  void failed(int e, const char* then) {
    if (e == err) {
      repeats++;
      return;
    }
    logError("Accept-ing error %d: %s", e, then);
    err = e;
    repeats = 0;
  }
  void accepted() {
    if (err != 0 && repeats > 0) logInfo("accepting again after %u more failures of error %d", repeats, err);
    err = 0;
    repeats = 0;
  }
};

// Waits for the next client. A failed accept costs that one connection;
// out of descriptors or memory the server backs off briefly; an unusable
// listening socket is opened anew. Returns the client's descriptor, or
// TCP_WOKEN at shutdown.
int nextClient(Works* works, int& listenFd, uint16_t port, AcceptLog& log) {
  for (;;) {
    beat(works);
    int fd = tcpAccept(listenFd, ACCEPT_SLICE_MS);
    if (fd == TCP_NONE) continue;
    if (fd == TCP_WOKEN) return fd;
    if (fd >= 0) {
      log.accepted();
      return fd;
    }
    int e = errno;
    switch (tcpAcceptFailure(e)) {
      case AcceptFailure::Transient:
        log.failed(e, "that connection is lost, the next one is taken");
        break;
      case AcceptFailure::Resources:
        log.failed(e, "backing off");
        waitBeating(works, ACCEPT_BACKOFF_MS);
        break;
      case AcceptFailure::Listener:
        log.failed(e, "listening anew");
        tcpClose(listenFd);
        waitBeating(works, RELISTEN_DELAY_MS);
        listenFd = listenUntilUp(works, port);
        if (listenFd < 0) return TCP_WOKEN;
        break;
    }
  }
}

// The new connection's set-up: its time-outs, a small send buffer, its
// deadline. Returns false (logged, closed) when the client is already
// gone.
bool takeClient(int fd, ClientConnection& conn) {
  conn.fd = fd;
  conn.acceptedMs = monoMs();
  conn.deadline = deadlineAfter(conn.acceptedMs, REQUEST_DEADLINE_MS);
  tcpSetReceiveTimeout(fd, RECEIVE_TIMEOUT_US);
  // A client that stops reading costs its connection, not a producer
  // stuck in a write: little may wait unsent for it.
  tcpSetSendTimeout(fd, SEND_TIMEOUT_US);
  tcpSetSendBuffer(fd, SEND_BACKLOG_MAX);
  char peer[INET_ADDRSTRLEN] = {};
  if (tcpPeerAddress(fd, peer, sizeof peer) != 0) {
    // Reset while it waited in the backlog: that connection only.
    logError("inet_ntoa error %d: the client left before it was served, connection closed", errno);
    tcpClose(fd);
    return false;
  }
  logInfo("Connected by %s", peer);
  return true;
}

}  // namespace

std::unique_ptr<ByteStream> openClientStream(RemoteTls* tls, int fd, const char* peer, uint64_t deadlineMs,
                                             const std::function<void()>& waiting) {
  int first = tcpPeekByte(fd, deadlineWait(Deadline{deadlineMs}, RECEIVE_TIMEOUT_MS));
  if (first != TLS_HANDSHAKE_RECORD) return std::make_unique<PlainStream>(fd);
  TlsServer* server = tls ? tls->server() : nullptr;
  if (server == nullptr) {
    logError("TLS from %s, but the remote port has no certificate: read as plain", peer);
    return std::make_unique<PlainStream>(fd);
  }
  std::string why;
  std::unique_ptr<ByteStream> link = server->accept(fd, deadlineMs, why, waiting);
  if (!link) {
    logError("TLS handshake with %s failed: %s", peer, why.c_str());
    tcpClose(fd);
  }
  return link;
}

void Wsocket(Works* works) {
  uint16_t port = static_cast<uint16_t>(works->remote.tcpPort.load());
  logInfo("Wsocket on port %d mode %c", port, works->setup->WebSocket.load());
  waitBeating(works, 2000);
  // The certificate first: a client let in by the listen finds its pair
  // checked (its TLS context is made when the first TLS client comes).
  std::unique_ptr<RemoteTls> tls = wakeRequested() ? nullptr : RemoteTlsServer(works, IP);
  int listenFd = listenUntilUp(works, port);
  AcceptLog acceptLog;
  bool refused = false;
  while (listenFd >= 0) {
    works->remote.clientAuthorized = 0;
    works->remote.playbackReady = 0;
    if (refused) waitBeating(works, REFUSAL_DELAY_MS);
    refused = false;
    if (wakeRequested()) break;
    int fd = nextClient(works, listenFd, port, acceptLog);
    if (fd < 0) break;
    ClientConnection conn;
    if (!takeClient(fd, conn)) continue;
    char peer[INET_ADDRSTRLEN] = "the client";
    tcpPeerAddress(fd, peer, sizeof peer);
    // The handshake shares the upgrade request's deadline from the accept.
    std::unique_ptr<ByteStream> link =
        openClientStream(tls.get(), fd, peer, conn.deadline.atMs, [works] { beat(works); });
    if (!link) continue;
    serveClient(works, conn, std::move(link));
    refused = conn.refused;
  }
  if (listenFd >= 0) tcpClose(listenFd);
  // Only shutdown ends the server for good; otherwise it stays watched, so
  // the watchdog's pings stop and the program is restarted.
  if (wakeRequested()) works->remote.wsockWatched = 0;
  logInfo("Wsocket ended");
}
