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
#include "remote/FrontDoor.h"
#include "remote/Frames.h"
#include "remote/RemoteKeying.h"
#include "state/Works.h"
#include "system/Network.h"

namespace {

// The client must send something every 0.9 s (the heartbeat serves).
constexpr int RECEIVE_TIMEOUT_MS = 900;
constexpr int READ_RETRIES = 10;
// The server's waits come in slices this long, each one a beat the
// watchdog sees.
constexpr int WAIT_SLICE_MS = 200;

void beat(Works* works) { works->remote.wsockBeats++; }

// A pause of the server's own, beating as it waits; shutdown cuts it short.
void waitBeating(Works* works, unsigned ms) {
  for (unsigned waited = 0; waited < ms && !wakeRequested(); waited += WAIT_SLICE_MS) {
    beat(works);
    sleepMs(ms - waited < WAIT_SLICE_MS ? ms - waited : WAIT_SLICE_MS);
  }
  beat(works);
}

double elapsedMs(uint64_t startUs) { return static_cast<double>(monoUs() - startUs) / 1000.0; }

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

// The client the door let in, from its admission to the end of its
// connection. Every end of a served connection (its close, a reset,
// silence, a send stall, a refused frame, a changed password, shutdown)
// comes back here with its reason and leaves through endServed.
const char* serveClient(Works* works, DoorClient& client) {
  ClientConnection conn;
  conn.fd = client.fd;
  conn.acceptedMs = client.acceptedMs;
  conn.awaitingPassword = false;
  conn.passphraseHash = client.passphraseHash;
  works->remote.sendDropped = 0;
  works->remote.clientStandard = client.standard ? 1 : 0;
  works->remote.clientStream = client.link.get();
  works->remote.connectionSerial++;
  works->remote.clientFd = client.fd;
  AdmitClient(works);
  return frameLoop(works, conn, *client.link, client.bytes);
}

// The one end of a served connection.
void endServed(Works* works, DoorClient& client, const char* ended) {
  // Nothing stays keyed without its operator.
  releaseRemoteKeying(works, ended);
  logInfo("TCP exiting");
  closeClientSocket(works, client.link.get());
  client.link.reset();
  logInfo("TCP closed");
}

}  // namespace

void Wsocket(Works* works) {
  uint16_t port = static_cast<uint16_t>(works->remote.tcpPort.load());
  logInfo("Wsocket on port %d mode %c", port, works->setup->WebSocket.load());
  waitBeating(works, 2000);
  // The certificate first: a client let in by the listen finds its pair
  // checked (its TLS context is made when the first TLS client comes).
  std::unique_ptr<RemoteTls> tls = wakeRequested() ? nullptr : RemoteTlsServer(works, IP);
  // The door holds every connection until its password is accepted; the
  // server serves the one it lets in.
  FrontDoor door(works, tls.get(), port);
  int rc = wakeRequested() ? 0 : door.start();
  if (rc != 0) logError("the remote port's front door cannot start: error %d", rc);
  DoorClient client;
  while (rc == 0) {
    works->remote.clientAuthorized = 0;
    works->remote.playbackReady = 0;
    if (!door.next(client, [works] { beat(works); })) break;
    const char* ended = serveClient(works, client);
    endServed(works, client, ended);
    door.slotFree();
  }
  door.stop();
  // Only shutdown ends the server for good; otherwise it stays watched, so
  // the watchdog's pings stop and the program is restarted.
  if (wakeRequested()) works->remote.wsockWatched = 0;
  logInfo("Wsocket ended");
}
