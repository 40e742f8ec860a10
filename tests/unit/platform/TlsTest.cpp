#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "config/Certificate.h"
#include "platform/Clock.h"
#include "platform/Tls.h"

namespace {

// A TLS client on one end of a socket pair (OpenSSL, blocking), the
// station's server on the other.
class TlsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    CertificatePair pair;
    std::string why;
    ASSERT_EQ(MakeCertificate({"localhost"}, {}, pair, why), 0) << why;
    server = TlsServer::make(pair.certPem, pair.keyPem, why);
    ASSERT_NE(server, nullptr) << why;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    serverFd = sv[0];
    clientFd = sv[1];
    clientCtx = SSL_CTX_new(TLS_client_method());
    // The certificate was made a moment ago and no trust store knows it, so the client accepts it
    // unchecked.
    SSL_CTX_set_verify(clientCtx, SSL_VERIFY_NONE, nullptr);
  }
  void TearDown() override {
    if (client) SSL_free(client);
    SSL_CTX_free(clientCtx);
    // SSL_set_fd leaves the descriptor with its caller, so SSL_free has not closed it.
    if (clientFd >= 0) close(clientFd);
    // Once accept() has returned a stream, the descriptor belongs to that stream; closing it here
    // too would be a double close.
    if (!stream && serverFd >= 0) close(serverFd);
  }
  // The client's handshake on a thread while the server accepts.
  bool handshake() {
    client = SSL_new(clientCtx);
    SSL_set_fd(client, clientFd);
    int connected = 0;
    // Each side of a handshake waits for the other's messages, so one thread could not run both
    // blocking calls.
    std::thread t([&] { connected = SSL_connect(client); });
    std::string why;
    stream = server->accept(serverFd, monoMs() + 30000, why);
    t.join();
    EXPECT_NE(stream, nullptr) << why;
    return stream != nullptr && connected == 1;
  }
  // Reads exactly n bytes through the server's stream.
  std::string serverRead(size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      // The cap keeps bytes beyond n in the stream for a later read; the 10 s limit applies to
      // each read, and a time-out or end returns what has come so far.
      ssize_t r = stream->read(buf, std::min(sizeof buf, n - got.size()), 10000);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  std::unique_ptr<TlsServer> server;
  std::unique_ptr<ByteStream> stream;
  SSL_CTX* clientCtx = nullptr;
  SSL* client = nullptr;
  int serverFd = -1, clientFd = -1;
};

// The size must be at least 1. Messages 0 and 256 share the first byte 0 but are filled with 'a'
// and 'w', so a swap or loss shows in the comparison.
std::string message(int i, size_t size) {
  std::string m(size, static_cast<char>('a' + i % 26));
  m[0] = static_cast<char>(i);
  return m;
}

}  // namespace

// The server's thread reads while the senders write, on the one session:
// every byte arrives whole and in order both ways.
TEST_F(TlsPair, ReadsAndWritesFromTwoThreadsAtOnce) {
  ASSERT_TRUE(handshake());
  const int frames = 200, statuses = 500;
  std::string received;
  // Started before the client writes: 200 * 966 = 193200 bytes could fill the socket's buffer and
  // block SSL_write with nobody reading.
  std::thread reader([&] { received = serverRead(static_cast<size_t>(frames) * 966); });
  std::thread writer([&] {
    for (int i = 0; i < statuses; i++) {
      std::string m = message(i, 60);
      ASSERT_EQ(stream->write(m.data(), m.size()), 60);
    }
  });
  for (int i = 0; i < frames; i++) {
    std::string m = message(i, 966);
    ASSERT_EQ(SSL_write(client, m.data(), static_cast<int>(m.size())), 966);
  }
  std::string back;
  char buf[4096];
  while (back.size() < static_cast<size_t>(statuses) * 60) {
    int n = SSL_read(client, buf, sizeof buf);
    if (n <= 0) break;
    back.append(buf, static_cast<size_t>(n));
  }
  reader.join();
  writer.join();
  std::string sent, expected;
  for (int i = 0; i < frames; i++) sent += message(i, 966);
  for (int i = 0; i < statuses; i++) expected += message(i, 60);
  // Compared as a bool so that a failure prints the length, not the whole binary text.
  EXPECT_TRUE(received == sent) << received.size();
  EXPECT_TRUE(back == expected) << back.size();

  // Nothing more: the read's time-out; then the client's close: the end.
  char c;
  // Cleared so that an EAGAIN left by an earlier call cannot pass for this time-out.
  errno = 0;
  EXPECT_EQ(stream->read(&c, 1, 50), -1);
  EXPECT_EQ(errno, EAGAIN);
  SSL_shutdown(client);
  shutdown(clientFd, SHUT_WR);
  EXPECT_EQ(stream->read(&c, 1, 10000), 0);
}

TEST_F(TlsPair, HandshakesThatDoNotFinish) {
  struct Case {
    const char* what;
    std::string bytes;  // what the client sends, then it stays silent
    bool endStream;
    const char* why;
  } cases[] = {
      {"silent", "", false, "did not finish in time"},
      {"half a hello", std::string("\x16\x03\x01\x02\x00\x01", 6), false, "did not finish in time"},
      {"garbage", std::string("\x16") + "GET / HTTP/1.1\r\n\r\n", false, "handshake failed"},
      {"ended", std::string("\x16\x03", 2), true, "ended its stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (!c.bytes.empty()) {
      // The few bytes fit in the socket's buffer, so they can be sent before accept() runs and no
      // client thread is needed.
      ASSERT_EQ(write(sv[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    }
    if (c.endStream) shutdown(sv[1], SHUT_WR);
    std::string why;
    EXPECT_EQ(server->accept(sv[0], monoMs() + 300, why), nullptr);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // The socket is the caller's still, and usable: the caller closes it.
    EXPECT_EQ(close(sv[0]), 0);
    close(sv[1]);
  }
}

TEST_F(TlsPair, ShutdownWakesABlockedRead) {
  ASSERT_TRUE(handshake());
  // Starts at 1, so the check below fails unless the read stored its own result.
  ssize_t r = 1;
  std::thread reader([&] {
    char buf[16];
    r = stream->read(buf, sizeof buf, 60000);
  });
  // Gives the reader time to block, so that shutdown() meets a read in progress.
  sleepMsUninterrupted(50);
  stream->shutdown();
  reader.join();
  EXPECT_LE(r, 0);
  EXPECT_EQ(stream->close(), 0);
  char c;
  EXPECT_EQ(stream->write(&c, 1), -1);
}

namespace {

// One TLS 1.2 client's handshake on a fresh socket pair, with the cipher
// suites it offers and the session it offers back (or none); closed as a
// well-behaved pair closes, so that nothing but the server's own rules
// keeps a session from being resumed. Returns whether it was served;
// *reused whether the session offered was resumed, *session the one it
// leaves (the caller frees it).
bool tls12Client(TlsServer& server, const char* ciphers, bool takesTickets, SSL_SESSION* offer, bool* reused,
                 SSL_SESSION** session) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, ciphers);
  if (!takesTickets) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, sv[1]);
  if (offer) SSL_set_session(ssl, offer);
  int connected = 0;
  std::thread t([&] { connected = SSL_connect(ssl); });
  std::string why;
  std::unique_ptr<ByteStream> stream = server.accept(sv[0], monoMs() + 30000, why);
  if (!stream) shutdown(sv[0], SHUT_RDWR);
  t.join();
  bool served = stream != nullptr && connected == 1;
  if (reused) *reused = served && SSL_session_reused(ssl) == 1;
  if (session) *session = served ? SSL_get1_session(ssl) : nullptr;
  if (served) SSL_shutdown(ssl);
  if (stream) stream->close();
  else close(sv[0]);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(sv[1]);
  ERR_clear_error();
  return served;
}

}  // namespace

TEST_F(TlsPair, Tls12ServesAeadSuitesOnly) {
  struct Case {
    const char* ciphers;
    bool served;
  } cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      // CBC with HMAC, as old clients offer first: refused.
      {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-CCM8", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tls12Client(*server, c.ciphers, true, nullptr, nullptr, nullptr), c.served) << c.ciphers;
}

TEST_F(TlsPair, SessionsAreResumedByTicketsOnlyNothingIsKeptByTheServer) {
  for (bool tickets : {false, true}) {
    SCOPED_TRACE(tickets ? "a client that takes tickets" : "a client that takes none");
    SSL_SESSION* first = nullptr;
    bool reused = true;
    ASSERT_TRUE(tls12Client(*server, "ECDHE-ECDSA-AES128-GCM-SHA256", tickets, nullptr, &reused, &first));
    EXPECT_FALSE(reused);
    ASSERT_NE(first, nullptr);
    // Its session offered back: resumed only from the ticket it holds.
    ASSERT_TRUE(tls12Client(*server, "ECDHE-ECDSA-AES128-GCM-SHA256", tickets, first, &reused, nullptr));
    EXPECT_EQ(reused, tickets);
    SSL_SESSION_free(first);
  }
}
