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

 private:
  explicit TlsServer(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};
