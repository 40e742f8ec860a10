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
#include "remote/ConsoleFacts.h"
#include "remote/FrameReader.h"
#include "remote/Frames.h"
#include "remote/Handshake.h"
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
// From the accept, a TLS handshake must be over within this time: a client
// that stalls in it costs the next one no more than a half request does.
constexpr int CONNECT_DEADLINE_MS = 5000;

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
int readRequest(ByteStream& link, HandshakeState& st, FrameStream& stream, int& failure) {
  HeaderLineSplitter split;
  uint8_t chunk[RECEIVE_BUFFER_SIZE];
  int retries = 0;
  while (!st.complete) {
    sleepMs(10);
    uint64_t start = monoUs();
    ssize_t n = link.read(chunk, sizeof chunk, RECEIVE_TIMEOUT_MS);
    if (n == 0) {
      // The stream ended half-way through the request: nothing more will
      // come, the client is dropped at once.
      logError("TCP read error %d: the client ended its stream during the handshake", 0);
      failure = 0;
      return -1;
    }
    if (n < 0) {
      int e = errno;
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

void frameLoop(Works* works, ClientConnection& conn, ByteStream& link, FrameStream& stream) {
  int retries = 0;
  for (;;) {
    FrameInfo f;
    FrameScan scan = scanFrame(stream.buf, stream.have, f);
    if (scan == FrameScan::TooLong) {
      logError("frame of %llu bytes beyond the receive buffer of %d: connection ended",
               static_cast<unsigned long long>(f.total), static_cast<int>(RECEIVE_BUFFER_SIZE));
      return;
    }
    if (scan == FrameScan::Malformed) {
      logError("frame count below its own two bytes: connection ended");
      return;
    }
    if (scan == FrameScan::Complete) {
      if (dispatchFrame(works, conn, stream.buf, f) == FrameAction::End) return;
      stream.consume(static_cast<size_t>(f.total));
      continue;
    }
    // Still in the first four bytes of a frame: silence and end of stream
    // are told apart from a frame cut short.
    bool first = stream.have < 4;
    uint64_t start = monoUs();
    ssize_t n = link.read(stream.space(), stream.spaceLeft(), RECEIVE_TIMEOUT_MS);
    if (n > 0) {
      stream.have += static_cast<size_t>(n);
      retries = 0;
      continue;
    }
    int e = errno;
    if (first) {
      logError("TCP read Error 1a %d", e);
      logInfo("time= %f mSec rc=%d errno=%d\n", elapsedMs(start), static_cast<int>(n), e);
      if (e == EINTR) {
        logError("TCP read Error 1b %d", e);
        if (++retries > READ_RETRIES) {
          logError("TCP read Error 1b count exceeded %d", retries);
          return;
        }
        sleepMs(10);
        continue;
      }
      logError("TCP read Error 2a %d", e);
      return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    logError(restFailure(f, stream.have), e);
#pragma GCC diagnostic pop
    logError("TCP read Error 6a %d", static_cast<int>(n));
    return;
  }
}

// One client, from the upgrade request to the end of its connection.
void serveClient(Works* works, ClientConnection& conn, std::unique_ptr<ByteStream> link) {
  HandshakeState st;
  FrameStream stream;
  int failure = 0;
  if (readRequest(*link, st, stream, failure) != 0) {
    printf("TCP read error 1b %d\n", failure);
    fflush(stdout);
    link->close();
    sleepMs(1000);
    return;
  }
  if (st.plainGet) {
    // A browser on the LAN asking for the console: the page, then the
    // connection ends. The console then comes back with an upgrade.
    std::string answer = plainGetResponse(st, ConsolePageFor(works));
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
  works->remote.clientStandard = st.standard ? 1 : 0;
  works->remote.clientStream = link.get();
  works->remote.connectionSerial++;
  works->remote.clientFd = conn.fd;
  conn.awaitingPassword = true;
  frameLoop(works, conn, *link, stream);
  logInfo("TCP exiting");
  closeClientSocket(works, link.get());
  logInfo("TCP closed");
}

}  // namespace

std::unique_ptr<ByteStream> openClientStream(TlsServer* tls, int fd, const char* peer, uint64_t deadlineMs) {
  int first = tcpPeekByte(fd, RECEIVE_TIMEOUT_MS);
  if (first != TLS_HANDSHAKE_RECORD) return std::make_unique<PlainStream>(fd);
  if (tls == nullptr) {
    logError("TLS from %s, but the remote port has no certificate: read as plain", peer);
    return std::make_unique<PlainStream>(fd);
  }
  std::string why;
  std::unique_ptr<ByteStream> link = tls->accept(fd, deadlineMs, why);
  if (!link) {
    logError("TLS handshake with %s failed: %s", peer, why.c_str());
    tcpClose(fd);
  }
  return link;
}

void Wsocket(Works* works) {
  int port = static_cast<uint16_t>(works->remote.tcpPort.load());
  logInfo("Wsocket on port %d mode %c", port, works->setup->WebSocket.load());
  sleepMs(2000);
  if (wakeRequested()) return;
  // The certificate first: a client let in by the listen finds TLS ready.
  std::unique_ptr<TlsServer> tls = RemoteTlsServer(works, IP);
  ListenStep failed;
  int listenFd = tcpListen(static_cast<uint16_t>(port), 1, failed);
  if (listenFd < 0) {
    int e = errno;
    if (failed == ListenStep::Socket) logError("Socket open error %d", e);
    if (failed == ListenStep::Bind) logError("Binding error %d", e);
    if (failed == ListenStep::Listen) logError("Listening error %d", e);
    return;
  }
  logInfo("Listening on port %d", port);
  bool refused = false;
  for (;;) {
    works->remote.clientAuthorized = 0;
    works->remote.playbackReady = 0;
    if (refused) sleepMs(REFUSAL_DELAY_MS);
    if (wakeRequested()) break;
    int fd = tcpAccept(listenFd);
    if (fd == TCP_WOKEN) break;
    uint64_t deadlineMs = monoMs() + CONNECT_DEADLINE_MS;
    if (fd < 0) {
      logError("Accept-ing error %d", errno);
      break;
    }
    tcpSetReceiveTimeout(fd, RECEIVE_TIMEOUT_US);
    // A client that stops reading costs its connection, not a producer
    // stuck in a write.
    tcpSetSendTimeout(fd, SEND_TIMEOUT_US);
    char peer[INET_ADDRSTRLEN] = {};
    if (tcpPeerAddress(fd, peer, sizeof peer) != 0) {
      logError("inet_ntoa error %d", errno);
      tcpClose(fd);
      break;
    }
    logInfo("Connected by %s", peer);
    std::unique_ptr<ByteStream> link = openClientStream(tls.get(), fd, peer, deadlineMs);
    if (!link) continue;
    ClientConnection conn;
    conn.fd = fd;
    serveClient(works, conn, std::move(link));
    refused = conn.refused;
  }
  tcpClose(listenFd);
  logInfo("Wsocket ended");
}
