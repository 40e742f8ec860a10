#include "remote/FrontDoor.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/Certificate.h"
#include "platform/Deadline.h"
#include "platform/Log.h"
#include "platform/Sched.h"
#include "platform/Socket.h"
#include "platform/Threads.h"
#include "platform/Tls.h"
#include "remote/ClientFrames.h"
#include "remote/Frames.h"
#include "remote/Handshake.h"
#include "state/Works.h"

namespace {

// Kept on the connection for the server: the client must send something
// every 0.9 s, and little may wait unsent for it.
constexpr int RECEIVE_TIMEOUT_US = 900000;
constexpr int SEND_TIMEOUT_US = 900000;
constexpr int READ_RETRIES = 10;
// The longest the door sleeps: each wake a beat the watchdog sees.
constexpr int SLICE_MS = 200;
// Out of descriptors or memory: the next accept after this long.
constexpr uint64_t ACCEPT_BACKOFF_MS = 250;
// A listening socket that could not be set up, or became unusable, is
// tried again after this long.
constexpr unsigned RELISTEN_DELAY_MS = 3000;
// What one connection may have read in one round, so that a fast sender
// does not hold the others.
constexpr size_t READ_BUDGET = 16384;

enum class Stage {
  Undecided,  // nothing read yet: TLS or plain by the first byte
  Tls,        // the TLS handshake under the request
  Request,    // reading the upgrade request
  Password,   // answered; waiting for the password frame
  Held,       // the password frame is in; its source is paused
  Parked,     // a legacy upgrade while the slot is taken, unanswered
  Ready,      // let in, waiting to be handed to the server
  Closing,    // its last answer going out, then its end
};

double elapsedMs(uint64_t startUs) { return static_cast<double>(monoUs() - startUs) / 1000.0; }

}  // namespace

struct FrontDoor::Conn {
  int fd = -1;
  uint64_t acceptedMs = 0;
  char peer[INET_ADDRSTRLEN] = {};
  Stage stage = Stage::Undecided;
  Deadline deadline;
  std::unique_ptr<TlsHandshake> tls;
  bool tlsWantsWrite = false;
  std::unique_ptr<ByteStream> link;
  HandshakeState hs;
  HeaderLineSplitter split;
  int retries = 0;
  FrameStream bytes;
  std::string outbox;
  bool wroteEnd = false;
  bool again = false;  // read budget used up: served again without a wait
  unsigned logged = 0;
  bool gone = false;
  bool waited = false;    // parked before its answer
  bool answered = false;  // the handshake's answer went out
  uint64_t passphraseHash = 0;  // of the passphrase it was let in with
  std::string getPath;  // a plain GET's path and answer size, for its log line
  size_t getBytes = 0;
  size_t getSent = 0;
};

struct FrontDoor::Source {
  std::string address;
  int open = 0;
  uint64_t pausedUntilMs = 0;
};

bool DoorLogBudget::admit(unsigned& used, uint64_t nowMs, bool detail) {
  if (lastMs == 0) lastMs = nowMs;
  double elapsed = static_cast<double>(nowMs - lastMs) / 1000.0;
  lastMs = nowMs;
  events = std::min(DOOR_LOG_EVENT_BURST, events + elapsed * DOOR_LOG_EVENT_RATE);
  details = std::min(DOOR_LOG_DETAIL_BURST, details + elapsed * DOOR_LOG_DETAIL_RATE);
  double& tokens = detail ? details : events;
  if ((detail && used >= DOOR_LOG_DETAILS_PER_CONNECTION) || tokens < 1.0) {
    leftOut++;
    return false;
  }
  tokens -= 1.0;
  if (detail) used++;
  return true;
}

uint64_t DoorLogBudget::report(uint64_t nowMs) {
  if (leftOut == 0 || nowMs - reportedMs < DOOR_LOG_REPORT_MS) return 0;
  uint64_t n = leftOut;
  leftOut = 0;
  reportedMs = nowMs;
  return n;
}

ClientStreamStart beginClientStream(RemoteTls* tls, int fd, int firstByte) {
  ClientStreamStart start;
  TlsServer* server = firstByte == TLS_HANDSHAKE_RECORD && tls ? tls->server() : nullptr;
  if (server != nullptr) {
    start.tls = server->begin(fd, start.why);
    return start;
  }
  start.tlsWithoutServer = firstByte == TLS_HANDSHAKE_RECORD;
  start.plain = std::make_unique<PlainStream>(fd);
  return start;
}

std::string busyFrames(int64_t since) {
  std::string text = "{\"busy\":{\"since\":" + std::to_string(since) + "}}";
  std::string out;
  out += static_cast<char>(0x81);
  out += static_cast<char>(text.size());
  out += text;
  const char reason[] = "busy";
  out += static_cast<char>(0x88);
  out += static_cast<char>(2 + sizeof reason - 1);
  out += static_cast<char>(BUSY_CLOSE_CODE >> 8);
  out += static_cast<char>(BUSY_CLOSE_CODE & 0xFF);
  out += reason;
  return out;
}

FrontDoor::FrontDoor(Works* works, RemoteTls* tls, uint16_t port) : works_(works), tls_(tls), port_(port) {}

FrontDoor::~FrontDoor() { stop(); }

int FrontDoor::start() {
  works_->remote.doorWatched = 1;
  return startThread(thread_, [this] { run(); }, "FrontDoor");
}

void FrontDoor::stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.signal();
  handedCv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FrontDoor::next(DoorClient& out, const std::function<void()>& waiting) {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (stopping_ || wakeRequested()) return false;
    if (handed_) {
      out = std::move(*handed_);
      handed_.reset();
      return true;
    }
    if (waiting) waiting();
    handedCv_.wait_for(lock, std::chrono::milliseconds(SLICE_MS));
  }
}

void FrontDoor::slotFree() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    slotFreed_ = true;
  }
  wake_.signal();
}

void FrontDoor::beat() { works_->remote.doorBeats++; }

// A pause of the door's own, beating as it waits; shutdown cuts it short.
void FrontDoor::pause(unsigned ms) {
  for (unsigned waited = 0; waited < ms && !wakeRequested(); waited += SLICE_MS) {
    beat();
    sleepMs(SLICE_MS);
  }
}

void FrontDoor::logAs(Conn* c, bool error, bool detail, const char* fmt, va_list ap) {
  unsigned spare = 0;
  if (!log_.admit(c ? c->logged : spare, monoMs(), detail)) return;
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  if (error)
    logError("%s", text);
  else
    logInfo("%s", text);
}

void FrontDoor::logLine(Conn* c, bool error, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logAs(c, error, false, fmt, ap);
  va_end(ap);
}

void FrontDoor::logDetail(Conn* c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logAs(c, false, true, fmt, ap);
  va_end(ap);
}

FrontDoor::Source& FrontDoor::source(const char* peer) {
  for (Source& s : sources_)
    if (s.address == peer) return s;
  sources_.push_back(Source{peer, 0, 0});
  return sources_.back();
}

// ---- the listening socket

// A run of the same accept failure is logged once, and its end once.
void FrontDoor::acceptFailed(int e, const char* then) {
  if (e == acceptErr_) {
    acceptRepeats_++;
    return;
  }
  logError("Accept-ing error %d: %s", e, then);
  acceptErr_ = e;
  acceptRepeats_ = 0;
}

void FrontDoor::accepted() {
  if (acceptErr_ != 0 && acceptRepeats_ > 0)
    logInfo("accepting again after %u more failures of error %d", acceptRepeats_, acceptErr_);
  acceptErr_ = 0;
  acceptRepeats_ = 0;
}

// A failure (the port taken by another program, say) is logged once and
// tried again every few seconds: remote operation comes as soon as the
// port is free. Returns the socket, or -1 at shutdown.
int FrontDoor::listenUntilUp() {
  int lastErr = 0;
  ListenStep lastStep = ListenStep::None;
  while (!wakeRequested()) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopping_) break;
    }
    ListenStep failed;
    int fd = tcpListen(port_, DOOR_LISTEN_BACKLOG, failed);
    if (fd >= 0) {
      // Port 0 takes a free one: the log names the one it is.
      int bound = tcpLocalPort(fd);
      logInfo("Listening on port %d", bound > 0 ? bound : port_);
      return fd;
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
    pause(RELISTEN_DELAY_MS);
  }
  return -1;
}

// The connections of one source that have ended meanwhile (a burst of
// connects closed at once waits in the backlog as live ones) are closed
// before that source is found at its limit.
void FrontDoor::sweep(const char* peer) {
  for (auto& cp : conns_) {
    Conn& c = *cp;
    if (c.gone || strcmp(c.peer, peer) != 0) continue;
    struct pollfd p = {c.fd, POLLRDHUP, 0};
    if (waitMany(&p, 1, 0, nullptr) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) serve(c, p.revents);
  }
}

// Takes every connection waiting in the backlog, as long as there is room.
void FrontDoor::acceptAll() {
  while (conns_.size() < static_cast<size_t>(DOOR_CONNECTIONS_MAX)) {
    int fd = tcpAccept(listenFd_, 0);
    if (fd == TCP_NONE || fd == TCP_WOKEN) return;
    if (fd < 0) {
      int e = errno;
      switch (tcpAcceptFailure(e)) {
        case AcceptFailure::Transient:
          acceptFailed(e, "that connection is lost, the next one is taken");
          continue;
        case AcceptFailure::Resources:
          acceptFailed(e, "backing off");
          acceptPausedUntil_ = monoMs() + ACCEPT_BACKOFF_MS;
          return;
        case AcceptFailure::Listener:
          acceptFailed(e, "listening anew");
          tcpClose(listenFd_);
          listenFd_ = -1;
          return;
      }
    }
    accepted();
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->acceptedMs = monoMs();
    if (tcpPeerAddress(fd, c->peer, sizeof c->peer) != 0) {
      // Reset while it waited in the backlog: that connection only.
      logLine(c.get(), true, "inet_ntoa error %d: the client left before it was served, connection closed", errno);
      tcpClose(fd);
      continue;
    }
    Source& s = source(c->peer);
    if (s.open >= DOOR_PER_SOURCE_MAX) sweep(c->peer);
    if (s.open >= DOOR_PER_SOURCE_MAX) {
      logLine(c.get(), true, "connection from %s refused: %d of its connections wait at the door already", c->peer,
              s.open);
      tcpClose(fd);
      continue;
    }
    s.open++;
    tcpSetReceiveTimeout(fd, RECEIVE_TIMEOUT_US);
    // A client that stops reading costs its connection, not a producer
    // stuck in a write: little may wait unsent for it.
    tcpSetSendTimeout(fd, SEND_TIMEOUT_US);
    tcpSetSendBuffer(fd, SEND_BACKLOG_MAX);
    c->deadline = deadlineAfter(c->acceptedMs, REQUEST_DEADLINE_MS);
    logLine(c.get(), false, "Connected by %s", c->peer);
    conns_.push_back(std::move(c));
  }
}

// ---- one connection

void FrontDoor::closeConn(Conn& c) {
  if (c.gone) return;
  c.gone = true;
  if (c.answered) logLine(&c, false, "TCP closed");
  c.tls.reset();
  if (c.link)
    c.link->close();
  else
    tcpClose(c.fd);
  c.link.reset();
  Source& s = source(c.peer);
  if (s.open > 0) s.open--;
}

// Queues bytes for the client and sends what its socket takes now.
void FrontDoor::flush(Conn& c) {
  while (!c.outbox.empty() && c.link) {
    ssize_t n = c.link->writeSome(c.outbox.data(), c.outbox.size());
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      logLine(&c, true, "TCP write error %d to %s: connection closed", errno, c.peer);
      closeConn(c);
      return;
    }
    c.getSent += static_cast<size_t>(n);
    c.outbox.erase(0, static_cast<size_t>(n));
  }
}

// A closing connection: its answer out, then the end of our side, then
// what the client still sends read and dropped until it ends too (a
// socket closed with unread bytes would reset the answer away).
void FrontDoor::drain(Conn& c) {
  flush(c);
  if (c.gone || !c.outbox.empty()) return;
  if (!c.wroteEnd) {
    c.wroteEnd = true;
    if (!c.getPath.empty())
      logLine(&c, false, "HTTP GET %s: %d of %d bytes sent", logEscape(c.getPath).c_str(),
              static_cast<int>(c.getSent), static_cast<int>(c.getBytes));
    tcpShutdownWrite(c.fd);
  }
  uint8_t sink[4096];
  for (size_t got = 0; got < READ_BUDGET;) {
    ssize_t n = c.link->read(sink, sizeof sink, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    closeConn(c);
    return;
  }
  c.again = true;
}

void FrontDoor::serve(Conn& c, short revents) {
  if (c.stage == Stage::Undecided) {
    int first = tcpPeekByte(c.fd, 0);
    if (first < 0 && errno == EAGAIN) return;
    if (first < 0 && errno == 0) {
      logLine(&c, true, "TCP read error %d: the client ended its stream during the handshake", 0);
      closeConn(c);
      return;
    }
    if (first < 0) {
      logLine(&c, true, "TCP read error %d", errno);
      closeConn(c);
      return;
    }
    ClientStreamStart begun = beginClientStream(tls_, c.fd, first);
    if (begun.tlsWithoutServer)
      logLine(&c, true, "TLS from %s, but the remote port has no certificate: read as plain", c.peer);
    if (begun.tls) {
      c.tls = std::move(begun.tls);
      c.stage = Stage::Tls;
    } else if (begun.plain) {
      c.link = std::move(begun.plain);
      c.stage = Stage::Request;
    } else {
      logLine(&c, true, "TLS handshake with %s failed: %s", c.peer, begun.why.c_str());
      closeConn(c);
      return;
    }
  }
  if (c.stage == Stage::Tls) {
    TlsHandshake::Step step = c.tls->step();
    c.tlsWantsWrite = step == TlsHandshake::Step::WantWrite;
    if (step == TlsHandshake::Step::Failed) {
      logLine(&c, true, "TLS handshake with %s failed: %s", c.peer, c.tls->why().c_str());
      closeConn(c);
      return;
    }
    if (step != TlsHandshake::Step::Done) return;
    c.link = c.tls->stream();
    c.tls.reset();
    c.stage = Stage::Request;
  }
  if (revents & POLLOUT) flush(c);
  if (c.gone) return;
  switch (c.stage) {
    case Stage::Request:
      serveRequest(c);
      break;
    case Stage::Password:
      servePassword(c);
      break;
    case Stage::Closing:
      drain(c);
      break;
    case Stage::Held:
    case Stage::Parked:
    case Stage::Ready:
      // Only its end is watched; its bytes stay for who serves it.
      if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        logLine(&c, false, "%s left before it was served", c.peer);
        closeConn(c);
      }
      break;
    default:
      break;
  }
}

void FrontDoor::serveRequest(Conn& c) {
  uint8_t chunk[RECEIVE_BUFFER_SIZE];
  for (size_t got = 0; got < READ_BUDGET && c.stage == Stage::Request;) {
    uint64_t start = monoUs();
    ssize_t n = c.link->read(chunk, sizeof chunk, 0);
    if (n == 0) {
      // The stream ended half-way through the request: nothing more will
      // come, the client is dropped at once.
      logLine(&c, true, "TCP read error %d: the client ended its stream during the handshake", 0);
      closeConn(c);
      return;
    }
    if (n < 0) {
      int e = errno;
      if (e == EAGAIN) return;
      logLine(&c, true, "TCP read error %d", e);
      logDetail(&c, "time= %f mSec rc=%d errno=%d\n", elapsedMs(start), static_cast<int>(n), e);
      if (e == EINTR && ++c.retries <= READ_RETRIES) continue;
      if (e == EINTR) {
        // Answered with what was gathered.
        c.hs.complete = true;
        requestComplete(c);
        return;
      }
      logLine(&c, false, "TCP read error 1b %d", e);
      closeConn(c);
      return;
    }
    c.retries = 0;
    got += static_cast<size_t>(n);
    ssize_t i = 0;
    for (; i < n && !c.hs.complete; i++) {
      if (!c.split.push(static_cast<char>(chunk[i]))) continue;
      LineResult r = handshakeLine(c.hs, c.split.line);
      logDetail(&c, "Received %d bytes %s", static_cast<int>(c.split.line.size()),
              logEscape(c.split.line).c_str());
      if (r.prefix >= 0)
        logDetail(&c, "Caught %s go to status %d/%d\n", requestHeader[r.prefix], c.hs.counter,
                REQUEST_HEADER_COUNT);
      if (r.keyCaught) {
        logDetail(&c, "Caught key %s", logEscape(r.rawKey).c_str());
        logDetail(&c, "Caught key %s", logEscape(c.hs.key).c_str());
      }
      if (r.blank) logDetail(&c, "status advanced %d", c.hs.counter);
    }
    if (c.hs.complete) {
      c.bytes.append(chunk + i, static_cast<size_t>(n - i));
      requestComplete(c);
      return;
    }
  }
  c.again = true;
}

bool FrontDoor::slotTaken() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (slotBusy_ || handed_) return true;
  }
  for (const auto& c : conns_)
    if (!c->gone && c->stage == Stage::Ready) return true;
  return false;
}

void FrontDoor::requestComplete(Conn& c) {
  if (c.hs.plainGet) {
    // A browser on the LAN asking for the console: the page or one of its
    // files, then the connection ends. The console then comes back with an
    // upgrade.
    c.outbox = plainGetResponse(c.hs);
    c.getPath = c.hs.path.empty() ? "/" : c.hs.path;
    c.getBytes = c.outbox.size();
    c.stage = Stage::Closing;
    c.deadline = deadlineIn(CLOSING_DEADLINE_MS);
    drain(c);
    return;
  }
  if (slotTaken()) {
    if (c.hs.standard) {
      // The served client may be on its way out (a page reloaded, a client
      // that closed and came straight back): busy only once a grace has
      // passed with the slot still taken.
      c.stage = Stage::Parked;
      c.deadline = deadlineIn(BUSY_GRACE_MS);
      return;
    }
    // As it waited in the backlog: unanswered until the slot frees. A
    // waiting client has no deadline, so few may wait, or they would fill
    // the door for everyone else.
    int waiting = 0;
    for (const auto& other : conns_)
      waiting += !other->gone && other->stage == Stage::Parked && !other->hs.standard ? 1 : 0;
    if (waiting >= DOOR_WAITING_MAX) {
      logLine(&c, true, "upgrade from %s refused: %d clients wait for the slot already", c.peer, waiting);
      closeConn(c);
      return;
    }
    logLine(&c, false, "upgrade from %s waits: another operator is served", c.peer);
    c.stage = Stage::Parked;
    c.deadline = Deadline{};
    return;
  }
  answerUpgrade(c);
}

void FrontDoor::answerUpgrade(Conn& c) {
  c.answered = true;
  for (const std::string& line : handshakeResponse(c.hs)) {
    c.outbox += line;
    flush(c);
    if (c.gone) return;
    // What is still queued ends with this line's unsent part.
    size_t sent = line.size() - std::min(line.size(), c.outbox.size());
    logDetail(&c, "sent %d bytes error %d", static_cast<int>(sent), sent < line.size() ? EAGAIN : 0);
    logDetail(&c, "%s", line.c_str());
  }
  c.stage = Stage::Password;
  // Counted from the accept, or from the answer of a client that waited.
  c.deadline = c.waited ? deadlineIn(PASSWORD_DEADLINE_MS) : deadlineAfter(c.acceptedMs, PASSWORD_DEADLINE_MS);
  servePassword(c);
}

void FrontDoor::tellBusy(Conn& c) {
  int64_t since;
  {
    std::lock_guard<std::mutex> lock(lock_);
    since = slotBusy_ ? servedSince_ : static_cast<int64_t>(wallTime());
  }
  if (!c.answered)
    for (const std::string& line : handshakeResponse(c.hs)) c.outbox += line;
  c.answered = true;
  c.outbox += busyFrames(since);
  logLine(&c, false, "upgrade from %s while another operator is served: told busy", c.peer);
  c.stage = Stage::Closing;
  c.deadline = deadlineIn(CLOSING_DEADLINE_MS);
  drain(c);
}

void FrontDoor::servePassword(Conn& c) {
  for (size_t got = 0; got < READ_BUDGET;) {
    FrameInfo f;
    FrameScan scan = scanFrame(c.bytes.buf, c.bytes.have, f);
    if (scan == FrameScan::TooLong) {
      logLine(&c, true, "frame of %llu bytes beyond the receive buffer of %d: connection ended",
              static_cast<unsigned long long>(f.total), static_cast<int>(RECEIVE_BUFFER_SIZE));
      closeConn(c);
      return;
    }
    if (scan == FrameScan::Malformed) {
      logLine(&c, true, "frame count below its own two bytes: connection ended");
      closeConn(c);
      return;
    }
    if (scan == FrameScan::Complete) {
      checkPassword(c);
      return;
    }
    ssize_t n = c.link->read(c.bytes.space(), c.bytes.spaceLeft(), 0);
    if (n > 0) {
      c.bytes.have += static_cast<size_t>(n);
      got += static_cast<size_t>(n);
      continue;
    }
    int e = n == 0 ? 0 : errno;
    if (e == EAGAIN || e == EINTR) return;
    logLine(&c, true, "TCP read Error 2a %d", e);
    closeConn(c);
    return;
  }
  c.again = true;
}

// The first frame is whole in c.bytes.
void FrontDoor::checkPassword(Conn& c) {
  FrameInfo f;
  scanFrame(c.bytes.buf, c.bytes.have, f);
  // Nothing before the password: CAT text, raw transceiver bytes, the
  // remote commands and the audio settings all wait for it.
  if (f.b0 != 0x81) {
    logLine(&c, true, "frame %x before the password: connection ended", f.b0);
    closeConn(c);
    return;
  }
  if (!f.textLengthOk) {
    logLine(&c, true, "wrong message length: is %d instead of %d", static_cast<int>(f.declaredLength),
            static_cast<int>(f.readLength));
    closeConn(c);
    return;
  }
  Source& s = source(c.peer);
  uint64_t now = monoMs();
  if (now < s.pausedUntilMs) {
    c.stage = Stage::Held;
    c.deadline = Deadline{s.pausedUntilMs};
    return;
  }
  unmaskPayload(c.bytes.buf, f);
  bool ok = PassphraseAccepted(works_, c.bytes.buf + f.payloadOffset, f.payloadLength, &c.passphraseHash);
  memset(c.bytes.buf + f.payloadOffset, 0, f.payloadLength);
  c.bytes.consume(static_cast<size_t>(f.total));
  if (!ok) {
    s.pausedUntilMs = now + REFUSAL_PAUSE_MS;
    closeConn(c);
    return;
  }
  // A client let in while another is served waits here, its bytes
  // unread, and is handed over when the slot frees; a standard client is
  // told busy if that takes longer than the grace.
  c.stage = Stage::Ready;
  c.deadline = c.hs.standard && slotTaken() ? deadlineIn(BUSY_GRACE_MS) : Deadline{};
}

void FrontDoor::timeouts(uint64_t now) {
  for (auto& cp : conns_) {
    Conn& c = *cp;
    if (c.gone || c.deadline.atMs == 0 || now < c.deadline.atMs) continue;
    switch (c.stage) {
      case Stage::Held:
        c.deadline = Deadline{};
        c.stage = Stage::Password;
        checkPassword(c);
        break;
      case Stage::Closing:
        closeConn(c);
        break;
      case Stage::Parked:
      case Stage::Ready:
        // A standard client whose grace ran out with the slot still taken.
        tellBusy(c);
        break;
      case Stage::Tls:
        logLine(&c, true, "TLS handshake with %s failed: the handshake did not finish in time", c.peer);
        closeConn(c);
        break;
      default: {
        const char* what = c.stage == Stage::Password ? "the password frame" : "the whole upgrade request";
        logLine(&c, true, "%s not in %llu ms after the accept: connection closed", what,
                static_cast<unsigned long long>(now - c.acceptedMs));
        closeConn(c);
      }
    }
  }
}

void FrontDoor::handOver() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (slotFreed_) {
      slotFreed_ = false;
      slotBusy_ = false;
    }
    if (slotBusy_ || handed_) return;
  }
  // The one let in first, once its answer is all out.
  for (auto& cp : conns_) {
    Conn& c = *cp;
    if (c.gone || c.stage != Stage::Ready || !c.outbox.empty()) continue;
    auto client = std::make_unique<DoorClient>();
    client->link = std::move(c.link);
    client->fd = c.fd;
    client->acceptedMs = c.acceptedMs;
    client->standard = c.hs.standard;
    client->passphraseHash = c.passphraseHash;
    client->bytes.append(c.bytes.buf, c.bytes.have);
    memcpy(client->peer, c.peer, sizeof c.peer);
    c.gone = true;
    Source& s = source(c.peer);
    if (s.open > 0) s.open--;
    {
      std::lock_guard<std::mutex> lock(lock_);
      handed_ = std::move(client);
      slotBusy_ = true;
      servedSince_ = static_cast<int64_t>(wallTime());
    }
    handedCv_.notify_all();
    return;
  }
  for (auto& cp : conns_)
    if (!cp->gone && cp->stage == Stage::Ready) return;
  // The slot is free: the legacy clients that waited are answered, in
  // the order they came; the first to give the password is served.
  std::vector<Conn*> parked;
  for (auto& cp : conns_)
    if (!cp->gone && cp->stage == Stage::Parked) parked.push_back(cp.get());
  std::sort(parked.begin(), parked.end(), [](Conn* a, Conn* b) { return a->acceptedMs < b->acceptedMs; });
  for (Conn* c : parked) {
    c->waited = true;
    answerUpgrade(*c);
  }
}

// ---- the loop

void FrontDoor::run() {
  requestOrdinaryForThisThread();
  listenFd_ = listenUntilUp();
  std::vector<struct pollfd> fds;
  std::vector<Conn*> polled;
  while (listenFd_ >= 0) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (stopping_) break;
    }
    beat();
    uint64_t now = monoMs();
    fds.clear();
    polled.clear();
    bool listening = conns_.size() < static_cast<size_t>(DOOR_CONNECTIONS_MAX) && now >= acceptPausedUntil_;
    fds.push_back({listening ? listenFd_ : -1, POLLIN, 0});
    int timeout = SLICE_MS;
    if (!listening && now < acceptPausedUntil_)
      timeout = std::min<int>(timeout, static_cast<int>(acceptPausedUntil_ - now));
    for (auto& cp : conns_) {
      Conn& c = *cp;
      short events = 0;
      switch (c.stage) {
        case Stage::Tls:
          events = c.tlsWantsWrite ? POLLOUT : POLLIN;
          break;
        case Stage::Held:
        case Stage::Parked:
        case Stage::Ready:
          events = POLLRDHUP;
          break;
        default:
          events = POLLIN;
      }
      if (!c.outbox.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
      polled.push_back(&c);
      if (c.again) timeout = 0;
      if (c.deadline.atMs != 0)
        timeout = std::min<int>(timeout, c.deadline.atMs > now ? static_cast<int>(c.deadline.atMs - now) : 0);
    }
    int ready = waitMany(fds.data(), fds.size(), timeout, &wake_);
    if (ready < 0) break;
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) acceptAll();
    for (size_t i = 0; i < polled.size(); i++) {
      Conn& c = *polled[i];
      short revents = fds[i + 1].revents;
      bool again = c.again;
      c.again = false;
      if (!c.gone && (revents != 0 || again)) serve(c, revents);
    }
    timeouts(monoMs());
    handOver();
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const auto& c) { return c->gone; }), conns_.end());
    now = monoMs();
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                  [now](const Source& s) { return s.open == 0 && now >= s.pausedUntilMs; }),
                   sources_.end());
    if (uint64_t left = log_.report(now))
      logInfo("%llu log lines of connections without the password left out", static_cast<unsigned long long>(left));
    if (listenFd_ < 0) {
      pause(RELISTEN_DELAY_MS);
      listenFd_ = listenUntilUp();
    }
  }
  for (auto& c : conns_) closeConn(*c);
  conns_.clear();
  if (listenFd_ >= 0) tcpClose(listenFd_);
  listenFd_ = -1;
  // Only shutdown ends the door for good; otherwise it stays watched, so
  // the watchdog's pings stop and the program is restarted.
  if (wakeRequested() || stopping_) works_->remote.doorWatched = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  handedCv_.notify_all();
}
