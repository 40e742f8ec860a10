// The network save's read and rewrite of /etc/network/interfaces, at a
// typical size and at the largest file it accepts; the update verdict over
// a chatty script's output.
#include <benchmark/benchmark.h>

#include "system/Network.h"
#include "system/Update.h"

namespace {

// The fixed stanzas take 148 bytes and each route line adds 42. For 256 the text grows 148, 190,
// 232 and stops, since 232 + 40 is no longer below 256. A request under 148 still returns the
// stanzas whole.
std::string interfacesOf(size_t bytes) {
  std::string text = "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n"
                     "address 192.168.1.120\nnetmask 255.255.255.0\ngateway 192.168.1.1\nnameserver 8.8.8.8\n";
  while (text.size() + 40 < bytes) text += "    post-up /sbin/ip route add 10.0.0.0/8\n";
  return text;
}

// All four addresses differ from those in interfacesOf(), so the rewrite has real changes to make.
const LanOctets NEW = {{10, 0, 0, 7}, {255, 255, 0, 0}, {10, 0, 0, 1}, {1, 1, 1, 1}, false, false};

void BM_ParseInterfaces(benchmark::State& state) {
  std::string text = interfacesOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parseInterfaces(text));
  // Throughput counts the text's real length, 232 bytes for the argument 256.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseInterfaces)->Arg(256)->Arg(INTERFACES_MAX_BYTES);

void BM_RewriteInterfaces(benchmark::State& state) {
  std::string text = interfacesOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(rewriteInterfaces(text, NEW));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RewriteInterfaces)->Arg(256)->Arg(INTERFACES_MAX_BYTES);

void BM_UpdateVerdict(benchmark::State& state) {
  std::string out;
  // About 61 kB of progress lines come first and the two telling lines last, so a search from the
  // front must pass all of them.
  for (int i = 0; i < 2000; i++) out += "Downloading block " + std::to_string(i) + " of 2000\n";
  out += "Server not reachable\nRUMOE ERR:7\n";
  for (auto _ : state) benchmark::DoNotOptimize(readUpdateVerdict(out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_UpdateVerdict);

}  // namespace

BENCHMARK_MAIN();
