// The first bytes of a connection on the remote port, whatever they are:
// after a TLS handshake byte (0x16) the connection is TLS or nothing, never
// read as plain, and a handshake that cannot finish is refused with its
// socket closed, without waiting past the stream's end; any other first
// byte gives the plain stream, which reads back every byte untouched.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FuzzRoot.h"
#include "config/Certificate.h"
#include "platform/Clock.h"
#include "platform/Tls.h"
#include "platform/Socket.h"
#include "remote/FrontDoor.h"

namespace {

RemoteTls* server() {
  static std::unique_ptr<RemoteTls> tls = [] {
    fuzz::root();
    CertificatePair pair;
    std::string why;
    fuzz::check(MakeCertificate({"localhost"}, {}, pair, why) == 0, "a certificate to serve");
    return std::make_unique<RemoteTls>(pair);
  }();
  return tls.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RemoteTls* tls = server();
  fuzz::check(tls->server() != nullptr, "the server's context");
  // The client's whole stream is in the socket, then its end.
  if (size > 64 * 1024) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int big = 256 * 1024;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  bool tlsFirst = sent > 0 && data[0] == TLS_HANDSHAKE_RECORD;
  // As the door begins a connection: its first byte peeked, then the TLS
  // handshake stepped as the socket allows, until it ends or its time is up.
  std::unique_ptr<ByteStream> link;
  int first = tcpPeekByte(sv[0], 1000);
  if (first >= 0) {
    ClientStreamStart begun = beginClientStream(tls, sv[0], first);
    link = std::move(begun.plain);
    uint64_t deadline = monoMs() + 10000;
    while (begun.tls && monoMs() < deadline) {
      TlsHandshake::Step step = begun.tls->step();
      if (step == TlsHandshake::Step::Done) {
        link = begun.tls->stream();
        break;
      }
      if (step == TlsHandshake::Step::Failed) break;
      int ready = step == TlsHandshake::Step::WantWrite ? waitWritable(sv[0], 200) : waitReadable(sv[0], 200);
      if (ready < 0) break;
    }
    if (!link) close(sv[0]);
  } else {
    close(sv[0]);
  }
  if (sent == 0) {
    // An empty stream: the door drops it at its end.
    fuzz::check(link == nullptr, "an empty stream gives no stream");
  } else if (tlsFirst) {
    // No input alone can finish a handshake: the server's own random goes
    // into it. Refused, its socket closed.
    fuzz::check(link == nullptr, "a handshake byte never gives a stream from bytes alone");
    fuzz::check(fcntl(sv[0], F_GETFD) == -1, "a refused connection's socket is closed");
  } else {
    fuzz::check(link != nullptr, "any other first byte is read as plain");
    std::string back;
    char buf[4096];
    for (;;) {
      ssize_t n = link->read(buf, sizeof buf, 1000);
      if (n <= 0) break;
      back.append(buf, static_cast<size_t>(n));
    }
    fuzz::check(back == std::string(reinterpret_cast<const char*>(data), sent), "the plain bytes untouched");
    link->close();
  }
  close(sv[1]);
  return 0;
}
