// The EXT IO stream's decoding: one second of what the transceiver sends
// (ten parameter blocks and ten spectrum lines) through the packet reader,
// the block decoder and both spectrum copies.
#include <benchmark/benchmark.h>

#include <vector>

#include "state/TrxState.h"
#include "trx/ExtIo.h"
#include "trx/Ft817.h"

namespace {

// Puts a six-byte header before the payload: the type, the type as an ASCII digit, then the length
// as four nibbles, lowest first, each in a byte with 0x30 set. A 1024-byte line (0x400) gives 0x30
// 0x30 0x34 0x30; four nibbles hold at most 65535.
std::vector<uint8_t> frame(int type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(type), static_cast<uint8_t>('0' + type)};
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(0x30 | ((payload.size() >> (4 * i)) & 0xF)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> oneSecond() {
  std::vector<uint8_t> block = {0x40};
  // Highest nibble first, the reverse of the frame's length: 14074000 is 0x00D6C090, so the bytes
  // run 0x30 0x30 0x3D 0x36 up to 0x39 0x30.
  for (int i = 7; i >= 0; i--) block.push_back(static_cast<uint8_t>(0x30 | ((14074000u >> (4 * i)) & 0xF)));
  for (uint8_t b : {0x82, 0x41, 0x43, 0x91, 0x44, 0x32, 0x30, 0x64, 0x68, 0x31, 0x65, 0x40, 221, 40})
    block.push_back(b);
  for (int i = 0; i < 8; i++) block.push_back(0x30);
  std::vector<uint8_t> line(1024);
  // 37 shares no factor with 60, so the values step through all of 80 to 139 before repeating: 80,
  // 117, 94.
  for (int i = 0; i < 1024; i++) line[static_cast<size_t>(i)] = static_cast<uint8_t>(80 + (i * 37) % 60);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 10; i++) {
    auto b = frame(1, block), l = frame(0, line);
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), l.begin(), l.end());
  }
  return stream;
}

void BM_ExtIoOneSecond(benchmark::State& state) {
  std::vector<uint8_t> stream = oneSecond();
  TrxParams params{};
  float display[EXTIO_DISPLAY_BINS];
  uint8_t client[EXTIO_SPECTRUM_BINS];
  // Kept across iterations: the stream ends on a frame boundary, so each pass starts at a header.
  ExtIoReader reader;
  for (auto _ : state) {
    for (uint8_t b : stream) {
      if (reader.feed(b) != ExtIoReader::Packet) continue;
      const ExtIoPacket& p = reader.packet();
      if (p.type == 1) {
        DecodeParameterBlock(&params, p.payload, p.length);
      } else {
        SpectrumDisplayLine(p.payload, p.length, display);
        SpectrumClientLine(p.payload, p.length, 4, 700, 0, client);
      }
    }
    benchmark::DoNotOptimize(params);
    benchmark::DoNotOptimize(client);
  }
  // Headers count too: 10 * (37 + 1030) = 10670 bytes a pass.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ExtIoOneSecond);

void BM_Ft817Answer(benchmark::State& state) {
  const uint8_t answer[5] = {0x01, 0x40, 0x70, 0x00, 0x01};
  uint32_t hz = 0;
  for (auto _ : state) {
    // Both the return value and hz are kept, so the compiler can't drop the decoding as unused.
    benchmark::DoNotOptimize(Ft817DecodeFrequency(answer, &hz));
    benchmark::DoNotOptimize(hz);
  }
}
BENCHMARK(BM_Ft817Answer);

}  // namespace

BENCHMARK_MAIN();
