// The remote port's front door. Every connection that has not yet given
// the password is held here, side by side in one poll loop of its own
// thread, each with its own deadlines (the whole upgrade request within
// 5 s of the accept, the password frame within 10 s), bounded in number
// overall and per source address, so that none of them delays another.
// A browser's plain GET gets the page at once; an upgrade gets the
// handshake, then must send the password. The one client let in is handed
// to the server, which serves it and says when its connection has ended.
//
// While a client is served: a standard client's upgrade is answered and
// then (after a short grace, in case the slot frees) told
// {"busy":{"since":EPOCH_SECONDS}} and closed with 1013; a
// legacy client's upgrade waits unanswered, as it did in the backlog, and
// is answered when the slot frees. A refused password pauses the next
// check from that source address only.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/Clock.h"
#include "remote/FrameReader.h"

struct Works;
class RemoteTls;

inline constexpr int DOOR_CONNECTIONS_MAX = 32;
inline constexpr int DOOR_PER_SOURCE_MAX = 8;
// Legacy upgrades waiting for the slot (they have no deadline).
inline constexpr int DOOR_WAITING_MAX = 4;
// Room for a burst of connects while the door is between two polls; the
// door takes them all at its next look.
inline constexpr int DOOR_LISTEN_BACKLOG = 64;
inline constexpr uint64_t REQUEST_DEADLINE_MS = 5000;
inline constexpr uint64_t PASSWORD_DEADLINE_MS = 10000;
// After a refused password, that source's next password is checked this
// much later, so guessing is slow however many connections it opens.
inline constexpr uint64_t REFUSAL_PAUSE_MS = 2000;
// An answer that ends its connection (the page, a 404, busy) is sent and
// the client's end waited for within this long.
inline constexpr uint64_t CLOSING_DEADLINE_MS = 10000;
// A standard client's upgrade (or password) that finds the slot taken
// waits this long for it to free (the served client may be leaving: its
// silence ends it within 0.9 s) before it is told busy.
inline constexpr uint64_t BUSY_GRACE_MS = 1500;
// The close code of the busy answer (RFC 6455: try again later).
inline constexpr int BUSY_CLOSE_CODE = 1013;

// What connections without the password may make the station log: the
// events (a connection, its refusal, its end: a few a connection) and the
// details (each request line echoed, the answer's lines: at most
// DOOR_LOG_DETAILS_PER_CONNECTION a connection), each kind overall within
// its own rate and burst, so that a flood of details never hides the
// events. What is left out is counted, and the count logged at most every
// DOOR_LOG_REPORT_MS.
inline constexpr unsigned DOOR_LOG_DETAILS_PER_CONNECTION = 36;
inline constexpr double DOOR_LOG_EVENT_RATE = 20.0;
inline constexpr double DOOR_LOG_EVENT_BURST = 200.0;
// An honest handshake echoes some 30 lines; a burst holds ten of them.
inline constexpr double DOOR_LOG_DETAIL_RATE = 10.0;
inline constexpr double DOOR_LOG_DETAIL_BURST = 300.0;
inline constexpr uint64_t DOOR_LOG_REPORT_MS = 10000;

struct DoorLogBudget {
  double events = DOOR_LOG_EVENT_BURST;
  double details = DOOR_LOG_DETAIL_BURST;
  uint64_t lastMs = 0;
  uint64_t leftOut = 0;
  uint64_t reportedMs = 0;
  // One more line (an event, or a detail) of a connection that has logged
  // used details, at nowMs: true (a detail counted in used) when it may go
  // out, else counted as left out.
  bool admit(unsigned& used, uint64_t nowMs, bool detail);
  // The lines left out since the last report when one is due at nowMs
  // (then forgotten), else 0.
  uint64_t report(uint64_t nowMs);
};

// The client let in, as the door hands it to the server.
struct DoorClient {
  std::unique_ptr<ByteStream> link;
  int fd = -1;
  uint64_t acceptedMs = 0;
  bool standard = false;
  // The passphrase it gave, as a hash: a change ends its connection.
  uint64_t passphraseHash = 0;
  // What the client sent after its password frame.
  FrameStream bytes;
  char peer[INET_ADDRSTRLEN] = {};
};

class TlsHandshake;

// How a connection's stream begins, by its first byte (peeked, left in the
// socket): a TLS handshake record starts a TLS handshake when the port has
// a server; anything else, or TLS on a port without a certificate
// (tlsWithoutServer, for the caller's log), is the plain stream, the
// legacy client's bytes untouched. Neither set: the handshake could not
// begin (why; fd left open).
struct ClientStreamStart {
  std::unique_ptr<ByteStream> plain;
  std::unique_ptr<TlsHandshake> tls;
  bool tlsWithoutServer = false;
  std::string why;
};
ClientStreamStart beginClientStream(RemoteTls* tls, int fd, int firstByte);

// {"busy":{"since":EPOCH_SECONDS}}, then a close frame of code 1013 with
// the reason "busy": unmasked server frames.
std::string busyFrames(int64_t sinceEpochSeconds);

class FrontDoor {
 public:
  FrontDoor(Works* works, RemoteTls* tls, uint16_t port);
  ~FrontDoor();
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // Starts the door's thread. 0, or the error of its creation.
  int start();
  // The server's side: waits for the next client let in, calling waiting
  // at least every 200 ms. False at shutdown.
  bool next(DoorClient& out, const std::function<void()>& waiting);
  // The served client's connection has ended: the slot is free again.
  void slotFree();
  // Ends the door: its connections closed, its thread joined.
  void stop();

  struct Conn;
  struct Source;

 private:
  void run();
  int listenUntilUp();
  void acceptAll();
  void sweep(const char* peer);
  void serve(Conn& c, short revents);
  void serveRequest(Conn& c);
  void requestComplete(Conn& c);
  void servePassword(Conn& c);
  void checkPassword(Conn& c);
  void answerUpgrade(Conn& c);
  void tellBusy(Conn& c);
  void flush(Conn& c);
  void drain(Conn& c);
  void timeouts(uint64_t now);
  void handOver();
  bool slotTaken();
  void closeConn(Conn& c);
  Source& source(const char* peer);
  void logAs(Conn* c, bool error, bool detail, const char* fmt, va_list ap) __attribute__((format(printf, 5, 0)));
  void logLine(Conn* c, bool error, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  void logDetail(Conn* c, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void beat();
  void pause(unsigned ms);
  void acceptFailed(int err, const char* then);
  void accepted();

  Works* works_;
  RemoteTls* tls_;
  uint16_t port_;
  int listenFd_ = -1;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<Source> sources_;
  DoorLogBudget log_;
  std::thread thread_;
  Wake wake_;
  int acceptErr_ = 0;
  unsigned acceptRepeats_ = 0;
  uint64_t acceptPausedUntil_ = 0;

  // Shared with the server's thread.
  std::mutex lock_;
  std::condition_variable handedCv_;
  std::unique_ptr<DoorClient> handed_;
  bool slotBusy_ = false;
  bool slotFreed_ = false;  // told by the server, taken by the door
  int64_t servedSince_ = 0;
  bool stopping_ = false;
};
