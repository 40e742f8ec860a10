// TLS on the remote port: the server's context, made from a certificate and
// its key, and the TLS form of a connection's byte stream. TLS 1.2 and 1.3
// only, at security level 2; TLS 1.2 with forward-secret AEAD suites only;
// no renegotiation, no compression; resumption by session tickets only (no
// server-side session cache).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ByteStream.h"

struct ssl_ctx_st;

// The first byte of a TLS connection: a handshake record.
inline constexpr int TLS_HANDSHAKE_RECORD = 0x16;
inline constexpr int TLS_WAIT_SLICE_MS = 200;

// The oldest of OpenSSL's errors on this thread, after what ("what: the
// library's text"), or what alone; the thread's error queue is emptied.
std::string tlsErrorText(const char* what);

class TlsHandshake;

class TlsServer {
 public:
  // From PEM texts: the certificate (with any chain after it) and its
  // private key. Returns null with the reason in why when they cannot
  // serve (unreadable, a key that does not match, too weak a key).
  static std::unique_ptr<TlsServer> make(const std::string& certPem, const std::string& keyPem, std::string& why);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // The server's side of the handshake on the connected socket fd, which
  // must be finished by deadlineMs (monoMs()). Returns the stream, which
  // owns fd from then on; or null with the reason in why (fd is left open
  // for the caller to close). waiting, when given, is called at least
  // every TLS_WAIT_SLICE_MS while the handshake waits (a watched thread's
  // beat).
  std::unique_ptr<ByteStream> accept(int fd, uint64_t deadlineMs, std::string& why,
                                     const std::function<void()>& waiting = {});

  // The same handshake a step at a time, for a loop that serves many
  // connections at once: null with the reason in why when no session can
  // be made (fd left open). fd is made non-blocking.
  std::unique_ptr<TlsHandshake> begin(int fd, std::string& why);

 private:
  explicit TlsServer(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

struct ssl_st;

// One server handshake in progress. step() goes as far as the socket
// allows without waiting.
class TlsHandshake {
 public:
  enum class Step { Done, WantRead, WantWrite, Failed };
  TlsHandshake(ssl_st* ssl, int fd, int savedFlags) : ssl_(ssl), fd_(fd), savedFlags_(savedFlags) {}
  ~TlsHandshake();
  TlsHandshake(const TlsHandshake&) = delete;
  TlsHandshake& operator=(const TlsHandshake&) = delete;
  // Failed: the reason in why(); the session is gone and fd is left open
  // (blocking again) for the caller to close.
  Step step();
  const std::string& why() const { return why_; }
  // After Done: the stream, which owns fd from then on.
  std::unique_ptr<ByteStream> stream();

 private:
  void fail(std::string why);
  ssl_st* ssl_;
  int fd_;
  int savedFlags_;
  std::string why_;
};
