// The remote server's own costs: reading one client frame (a masked audio
// chunk as a browser sends it, and the legacy heartbeat), a browser's
// upgrade request, and one status frame sent to a connected client.
//
//   scripts/build release && build/release/benchmarks/bench_remote
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/Log.h"
#include "remote/FrameReader.h"
#include "remote/Frames.h"
#include "remote/Handshake.h"
#include "state/Defaults.h"
#include "state/Works.h"

namespace {

std::vector<uint8_t> maskedAudioFrame() {
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  std::vector<uint8_t> f = {0x82, 0x80 | 126, 0x03, 0xC2, key[0], key[1], key[2], key[3]};
  for (int i = 0; i < 962; i++) f.push_back(static_cast<uint8_t>((i == 0 ? 'S' : i == 1 ? 'O' : i) ^ key[i % 4]));
  return f;
}

void BM_ReadMaskedAudioFrame(benchmark::State& state) {
  const std::vector<uint8_t> wire = maskedAudioFrame();
  FrameStream s;
  for (auto _ : state) {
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
  st->works.remote.clientAuthorized = 1;
  const std::string status(58, 'S');
  for (auto _ : state) sendWebSockStatusFrame(&st->works, status.c_str(), 58);
  st->works.remote.clientAuthorized = 0;
  stop = true;
  reader.join();
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_StatusFrameSent);

}  // namespace

int main(int argc, char** argv) {
  logQuietStderr(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
