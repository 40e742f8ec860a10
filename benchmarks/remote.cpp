// The remote server's own costs: reading one client frame (a masked audio
// chunk as a browser sends it, and the legacy heartbeat), a browser's
// upgrade request, and one status frame sent to a connected client; and the
// same through TLS beside plain: a TLS 1.3 handshake, one status frame
// sent, one 966-byte audio frame read.
//
//   scripts/build release && build/release/benchmarks/bench_remote
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/Certificate.h"
#include "platform/ByteStream.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Tls.h"
#include "remote/FrameReader.h"
#include "remote/Frames.h"
#include "remote/Handshake.h"
#include "state/Defaults.h"
#include "state/Works.h"

namespace {

std::vector<uint8_t> maskedAudioFrame() {
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  // The header spells out a final binary frame: the mask bit with length code 126, then 0x03C2 =
  // 962 in two bytes, then the four key bytes. With the payload that makes 970 bytes on the wire.
  std::vector<uint8_t> f = {0x82, 0x80 | 126, 0x03, 0xC2, key[0], key[1], key[2], key[3]};
  // Payload byte i is masked with key[i % 4], so the leading 'S' (0x53) goes out as 0x53 ^ 0x12 =
  // 0x41. After 'S' and 'O' comes the low byte of i, wrapping at 256.
  for (int i = 0; i < 962; i++) f.push_back(static_cast<uint8_t>((i == 0 ? 'S' : i == 1 ? 'O' : i) ^ key[i % 4]));
  return f;
}

void BM_ReadMaskedAudioFrame(benchmark::State& state) {
  const std::vector<uint8_t> wire = maskedAudioFrame();
  FrameStream s;
  for (auto _ : state) {
    // Every pass copies the masked frame in afresh, because unmasking works in the buffer itself;
    // a second pass over the same bytes would mask them again. The copy is therefore part of the
    // measured time.
    s.have = 0;
    s.append(wire.data(), wire.size());
    FrameInfo f;
    benchmark::DoNotOptimize(scanFrame(s.buf, s.have, f));
    unmaskPayload(s.buf, f);
    s.consume(static_cast<size_t>(f.total));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_ReadMaskedAudioFrame);

// The heartbeat is unmasked with a payload of 10 bytes, so the scan runs straight on the 12-byte
// array: no stream buffer, no copy, no unmasking.
void BM_ReadLegacyHeartbeat(benchmark::State& state) {
  const uint8_t wire[12] = {0x82, 10, 'H', 'B', 1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    FrameInfo f;
    benchmark::DoNotOptimize(scanFrame(wire, sizeof wire, f));
    benchmark::DoNotOptimize(f.payloadOffset);
  }
}
BENCHMARK(BM_ReadLegacyHeartbeat);

void BM_BrowserUpgradeRequest(benchmark::State& state) {
  const std::string request =
      "GET /remote HTTP/1.1\r\nHost: station:6666\r\nConnection: Upgrade\r\nPragma: no-cache\r\n"
      "Cache-Control: no-cache\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nUpgrade: websocket\r\n"
      "Origin: http://station\r\nSec-WebSocket-Version: 13\r\nAccept-Encoding: gzip, deflate\r\n"
      "Sec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\n"
      "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n";
  for (auto _ : state) {
    // Feeding fills this state, so each request starts from a new one. The request arrives whole
    // in one call, blank line included, and the time covers parsing as well as building the
    // answer.
    HandshakeState st;
    handshakeFeed(reinterpret_cast<const unsigned char*>(request.data()), request.size(), st);
    std::vector<std::string> answer = handshakeResponse(st);
    benchmark::DoNotOptimize(answer.data());
  }
}
BENCHMARK(BM_BrowserUpgradeRequest);

// One status frame through the whole sender (lock, build, one write) to a
// socket whose other end a thread keeps empty.
void BM_StatusFrameSent(benchmark::State& state) {
  auto st = std::make_unique<Station>();
  st->link();
  InitGlobalVar(&st->works);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::atomic<bool> stop{false};
  // Without this reader the socket buffer would fill up and the sender would be timed while
  // waiting for room. The 20 ms poll limit lets the loop see stop even when nothing arrives.
  std::thread reader([&] {
    char buf[65536];
    while (!stop.load()) {
      struct pollfd p = {sv[1], POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(sv[1], buf, sizeof buf) <= 0) break;
    }
  });
  st->works.remote.clientFd = sv[0];
  PlainStream plain(sv[0]);
  st->works.remote.clientStream = &plain;
  // Set last, once descriptor and stream are both in place.
  st->works.remote.clientAuthorized = 1;
  const std::string status(58, 'S');
  for (auto _ : state) sendWebSockStatusFrame(&st->works, status.c_str(), 58);
  // Teardown goes in order: sending is disabled, the reader is stopped and joined, and only then
  // are the descriptors closed, so the thread never polls a closed one.
  st->works.remote.clientAuthorized = 0;
  stop = true;
  reader.join();
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_StatusFrameSent);

// A TLS session on a socket pair: the station's server side as a stream,
// the client's side an OpenSSL client of its own (TLS 1.3).
struct TlsLink {
  std::unique_ptr<TlsServer> server;
  SSL_CTX* clientCtx = nullptr;
  SSL* client = nullptr;
  std::unique_ptr<ByteStream> stream;
  int fds[2] = {-1, -1};

  TlsLink() {
    CertificatePair pair;
    std::string why;
    // If the certificate or the server cannot be made, server stays null and connect() returns
    // false, which the benchmarks report as a handshake error.
    if (MakeCertificate({"localhost"}, {}, pair, why) == 0) server = TlsServer::make(pair.certPem, pair.keyPem, why);
    clientCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(clientCtx, TLS1_3_VERSION);
    // The certificate was made a moment ago and no authority vouches for it, so the client does
    // not verify it.
    SSL_CTX_set_verify(clientCtx, SSL_VERIFY_NONE, nullptr);
  }
  ~TlsLink() {
    drop();
    SSL_CTX_free(clientCtx);
  }
  // Ends the current session and may be called with none open. Once a stream exists, the station's
  // end is closed through it; before that, fds[0] is closed directly. SSL_free leaves the client's
  // socket open, so fds[1] needs its own close. Resetting both to -1 keeps a second call from
  // closing them again.
  void drop() {
    if (client) SSL_free(client);
    client = nullptr;
    if (stream) {
      stream->close();
    } else if (fds[0] >= 0) {
      close(fds[0]);
    }
    stream.reset();
    if (fds[1] >= 0) close(fds[1]);
    fds[0] = fds[1] = -1;
  }
  // One handshake, both ends. True when it finished.
  bool connect() {
    drop();
    if (!server || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    client = SSL_new(clientCtx);
    SSL_set_fd(client, fds[1]);
    int ok = 0;
    // Each side of the handshake waits for the other's messages on blocking calls, so the client
    // needs its own thread. ok is read only after the join.
    std::thread t([&] { ok = SSL_connect(client); });
    std::string why;
    stream = server->accept(fds[0], monoMs() + 10000, why);
    t.join();
    return stream != nullptr && ok == 1;
  }
};

void BM_TlsHandshake(benchmark::State& state) {
  TlsLink link;
  for (auto _ : state)
    if (!link.connect()) {
      state.SkipWithError("handshake");
      return;
    }
}
// Real time is used because the client's half runs in another thread, which the main thread's CPU
// time would miss. Certificate and contexts are made once, outside the loop; socket pair, thread
// start and the previous session's teardown are counted.
BENCHMARK(BM_TlsHandshake)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StatusFrameSentTls(benchmark::State& state) {
  auto st = std::make_unique<Station>();
  st->link();
  InitGlobalVar(&st->works);
  TlsLink link;
  if (!link.connect()) {
    state.SkipWithError("handshake");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop.load()) {
      struct pollfd p = {link.fds[1], POLLIN, 0};
      // OpenSSL may already hold decrypted bytes while the socket itself is empty, so SSL_pending
      // is asked before poll.
      if ((SSL_pending(link.client) > 0 || poll(&p, 1, 20) > 0) && SSL_read(link.client, buf, sizeof buf) <= 0) break;
    }
  });
  st->works.remote.clientFd = link.fds[0];
  st->works.remote.clientStream = link.stream.get();
  st->works.remote.clientAuthorized = 1;
  const std::string status(58, 'S');
  for (auto _ : state) sendWebSockStatusFrame(&st->works, status.c_str(), 58);
  st->works.remote.clientAuthorized = 0;
  stop = true;
  link.stream->shutdown();
  reader.join();
}
BENCHMARK(BM_StatusFrameSentTls);

// A 966-byte audio frame (240 raw stereo frames) read whole by the server
// and found complete, the client's write left out of the time.
void readAudioFrame(benchmark::State& state, ByteStream& stream, const std::function<void(const void*, size_t)>& put) {
  // Unmasked, unlike maskedAudioFrame(): 4 header bytes plus 962 of payload, which are 'S', 'O'
  // and 240 × 4 sample bytes.
  std::vector<uint8_t> wire = {0x82, 126, 0x03, 0xC2, 'S', 'O'};
  wire.resize(966, 0x5A);
  FrameStream s;
  for (auto _ : state) {
    state.PauseTiming();
    // The write happens on this same thread before any read, which works because 966 bytes fit in
    // the socket buffer.
    put(wire.data(), wire.size());
    state.ResumeTiming();
    s.have = 0;
    FrameInfo f;
    // The empty buffer scans as incomplete, so the first pass always reads. A read may bring only
    // part of the frame; its bytes are added behind the earlier ones and the scan repeats.
    while (scanFrame(s.buf, s.have, f) != FrameScan::Complete) {
      ssize_t n = stream.read(s.space(), s.spaceLeft(), 1000);
      if (n <= 0) {
        state.SkipWithError("read");
        return;
      }
      s.have += static_cast<size_t>(n);
    }
    benchmark::DoNotOptimize(f.payloadLength);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_AudioFrameReadPlain(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  PlainStream stream(sv[0]);
  readAudioFrame(state, stream, [&](const void* d, size_t n) { benchmark::DoNotOptimize(write(sv[1], d, n)); });
  stream.close();
  close(sv[1]);
}
BENCHMARK(BM_AudioFrameReadPlain);

void BM_AudioFrameReadTls(benchmark::State& state) {
  TlsLink link;
  if (!link.connect()) {
    state.SkipWithError("handshake");
    return;
  }
  readAudioFrame(state, *link.stream, [&](const void* d, size_t n) {
    benchmark::DoNotOptimize(SSL_write(link.client, d, static_cast<int>(n)));
  });
}
BENCHMARK(BM_AudioFrameReadTls);

}  // namespace

int main(int argc, char** argv) {
  // A main of its own instead of BENCHMARK_MAIN, so that this setting applies before any benchmark
  // logs.
  logQuietStderr(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
