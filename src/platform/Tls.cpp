#include "platform/Tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Deadline.h"
#include "platform/Socket.h"

namespace {

// ECDHE key exchange with AES-GCM or ChaCha20-Poly1305, for an EC key (the
// station's own) and for an RSA key (an operator's certificate).
constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The socket under a TLS stream: send() with MSG_NOSIGNAL, so that a
// client gone away costs a failed write and not the process (OpenSSL's own
// socket BIO writes with write(), which raises SIGPIPE).
int bioWrite(BIO* b, const char* data, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  ssize_t n = recv(fd, data, static_cast<size_t>(len), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "hfamp socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

}  // namespace

std::string tlsErrorText(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return std::string(what) + ": " + text;
}

namespace {

// Waits for what OpenSSL asked for. 1 ready, 0 time-out, -1 woken or
// failed (errno set).
int waitFor(int fd, int sslError, int timeoutMs) {
  if (timeoutMs <= 0) return 0;
  int ready = sslError == SSL_ERROR_WANT_WRITE ? waitWritable(fd, timeoutMs) : waitReadable(fd, timeoutMs);
  if (ready < 0) errno = wakeRequested() ? ESHUTDOWN : EBADF;
  return ready;
}

constexpr size_t TLS_RECORD_MAX = 16384;

// OpenSSL is not to be called on one connection from two threads at once:
// the server's thread reads while the senders write. Each call is made
// under the stream's lock on a non-blocking socket; the waits for the
// socket are made without it, so a read waiting for the client never
// holds a sender back.
class TlsStream : public ByteStream {
 public:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {
    struct timeval tv {};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) == 0)
      sendTimeoutMs_ = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  }
  ~TlsStream() override { close(); }

  ssize_t read(void* buf, size_t len, int timeoutMs) override {
    uint64_t deadline = monoMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    return call(deadline, [&](size_t* done) { return SSL_read_ex(ssl_, buf, len, done); });
  }

  ssize_t write(const void* buf, size_t len) override {
    uint64_t deadline = monoMs() + static_cast<uint64_t>(sendTimeoutMs_ > 0 ? sendTimeoutMs_ : 24 * 3600 * 1000);
    return call(deadline, [&](size_t* done) { return SSL_write_ex(ssl_, buf, len, done); });
  }

  // At most one record's worth, retried with the same bytes after a
  // WANT_WRITE (the caller keeps them), as OpenSSL asks.
  ssize_t writeSome(const void* buf, size_t len) override {
    std::lock_guard<std::mutex> lock(m_);
    if (ssl_ == nullptr) {
      errno = EBADF;
      return -1;
    }
    if (len > TLS_RECORD_MAX) len = TLS_RECORD_MAX;
    ERR_clear_error();
    size_t done = 0;
    errno = 0;
    int r = SSL_write_ex(ssl_, buf, len, &done);
    if (r == 1) return static_cast<ssize_t>(done);
    int want = SSL_get_error(ssl_, r);
    if (want == SSL_ERROR_WANT_READ || want == SSL_ERROR_WANT_WRITE) {
      errno = EAGAIN;
      return -1;
    }
    return failed(want);
  }

  void shutdown() override {
    if (fd_ >= 0) tcpShutdown(fd_);
  }

  int close() override {
    std::lock_guard<std::mutex> lock(m_);
    if (ssl_ != nullptr) {
      // The close alert, if the socket takes it at once; no wait.
      ERR_clear_error();
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? tcpClose(fd) : 0;
  }

  int fd() const override { return fd_; }

 private:
  // One read or write: made under the lock, waited for without it, until
  // it is done or the deadline passes (EAGAIN). The close alert is the end
  // of the stream (0).
  template <typename Op>
  ssize_t call(uint64_t deadline, Op op) {
    for (;;) {
      int want;
      {
        std::lock_guard<std::mutex> lock(m_);
        if (ssl_ == nullptr) {
          errno = EBADF;
          return -1;
        }
        ERR_clear_error();
        size_t done = 0;
        errno = 0;
        int r = op(&done);
        if (r == 1) return static_cast<ssize_t>(done);
        want = SSL_get_error(ssl_, r);
        if (want == SSL_ERROR_ZERO_RETURN) {
          errno = 0;
          return 0;
        }
        if (want != SSL_ERROR_WANT_READ && want != SSL_ERROR_WANT_WRITE) return failed(want);
      }
      int ready = waitFor(fd_, want, deadlineWait(Deadline{deadline}, INT_MAX));
      if (ready == 0) {
        errno = EAGAIN;
        return -1;
      }
      if (ready < 0) return -1;
    }
  }

  // A failed call: the stream is over. errno tells what: the socket's own
  // error, 0 for a peer that just went, EPROTO for a TLS failure.
  ssize_t failed(int sslError) {
    int e = errno;
    if (sslError == SSL_ERROR_SYSCALL) {
      ERR_clear_error();
      if (e == 0) e = EPIPE;
    } else {
      ERR_clear_error();
      e = EPROTO;
    }
    errno = e;
    return -1;
  }

  SSL* ssl_;
  int fd_;
  int sendTimeoutMs_ = 0;
  std::mutex m_;
};

}  // namespace

std::unique_ptr<TlsServer> TlsServer::make(const std::string& certPem, const std::string& keyPem, std::string& why) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    why = tlsErrorText("no TLS context");
    return nullptr;
  }
  std::unique_ptr<TlsServer> server(new TlsServer(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_security_level(ctx, 2);
  // A client's end of stream without the close alert is an end like any
  // other here: the frame reader tells them apart by what it had.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Resumption by tickets only, which the clients keep: sessions kept by
  // the server (OpenSSL's cache holds up to 20,480 of them) would let any
  // client that takes no ticket grow the station with every handshake.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // TLS 1.2 offers only forward-secret AEAD suites (TLS 1.3 has no other
  // kind); a browser of the last ten years speaks one of them.
  if (SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS) != 1) {
    why = tlsErrorText("no TLS 1.2 cipher suite");
    return nullptr;
  }

  BIO* in = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (cert == nullptr) {
    BIO_free(in);
    why = tlsErrorText("the certificate cannot be read");
    return nullptr;
  }
  int used = SSL_CTX_use_certificate(ctx, cert);
  X509_free(cert);
  if (used != 1) {
    BIO_free(in);
    why = tlsErrorText("the certificate cannot serve");
    return nullptr;
  }
  // Any certificates after the first are its chain.
  while (X509* extra = PEM_read_bio_X509(in, nullptr, nullptr, nullptr))
    if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) X509_free(extra);
  ERR_clear_error();
  BIO_free(in);

  in = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  if (key == nullptr) {
    why = tlsErrorText("the key cannot be read");
    return nullptr;
  }
  used = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    why = tlsErrorText("the key does not match the certificate");
    return nullptr;
  }
  return server;
}

TlsServer::~TlsServer() { SSL_CTX_free(ctx_); }

std::unique_ptr<TlsHandshake> TlsServer::begin(int fd, std::string& why) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    why = "the socket cannot be made non-blocking";
    return nullptr;
  }
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx_);
  BIO* bio = ssl ? BIO_new(socketMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    fcntl(fd, F_SETFL, flags);
    why = tlsErrorText("no TLS session");
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl, bio, bio);
  SSL_set_accept_state(ssl);
  return std::make_unique<TlsHandshake>(ssl, fd, flags);
}

std::unique_ptr<ByteStream> TlsServer::accept(int fd, uint64_t deadlineMs, std::string& why,
                                              const std::function<void()>& waiting) {
  std::unique_ptr<TlsHandshake> hs = begin(fd, why);
  if (!hs) return nullptr;
  for (;;) {
    TlsHandshake::Step step = hs->step();
    if (step == TlsHandshake::Step::Done) return hs->stream();
    if (step == TlsHandshake::Step::Failed) {
      why = hs->why();
      return nullptr;
    }
    if (waiting) waiting();
    Deadline d{deadlineMs};
    int want = step == TlsHandshake::Step::WantWrite ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ;
    int ready = waitFor(fd, want, deadlineWait(d, TLS_WAIT_SLICE_MS));
    if (ready > 0 || (ready == 0 && !deadlinePassed(d))) continue;
    hs.reset();
    why = ready == 0 ? "the handshake did not finish in time" : "the handshake was cut short";
    return nullptr;
  }
}

TlsHandshake::~TlsHandshake() {
  if (ssl_ == nullptr) return;
  SSL_free(ssl_);
  fcntl(fd_, F_SETFL, savedFlags_);
}

void TlsHandshake::fail(std::string why) {
  why_ = std::move(why);
  SSL_free(ssl_);
  ssl_ = nullptr;
  fcntl(fd_, F_SETFL, savedFlags_);
}

TlsHandshake::Step TlsHandshake::step() {
  if (ssl_ == nullptr) return Step::Failed;
  errno = 0;
  ERR_clear_error();
  int r = SSL_accept(ssl_);
  if (r == 1) return Step::Done;
  int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_READ) return Step::WantRead;
  if (e == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
  if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN) {
    std::string why = errno != 0 ? std::string("the handshake failed: ") + strerror(errno)
                                 : std::string("the client ended its stream during the handshake");
    ERR_clear_error();
    fail(why);
  } else {
    fail(tlsErrorText("the handshake failed"));
  }
  return Step::Failed;
}

std::unique_ptr<ByteStream> TlsHandshake::stream() {
  if (ssl_ == nullptr) return nullptr;
  SSL* ssl = ssl_;
  ssl_ = nullptr;
  return std::make_unique<TlsStream>(ssl, fd_);
}
