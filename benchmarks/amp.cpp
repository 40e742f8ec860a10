// The amplifier link's speed: status answers checked and decoded per
// second on one core, and the exchanges per second of the whole link (the
// real hfamp against the bench's simulated controller, counted on the wire).
//
//   scripts/build release && build/release/benchmarks/bench_amp
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "amp/AnswerFrame.h"
#include "amp/Crc8.h"
#include "amp/Decode.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "state/Defaults.h"
#include "state/Works.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status answer of a carrier at about 30 W into a 1.3:1 load.
const char STATUS[] = "ST0003722272036503122052180000002412;";

std::unique_ptr<Station> station() {
  auto st = std::make_unique<Station>();
  st->link();
  InitGlobalVar(&st->works);
  st->works.amp.kostForw = 140;
  st->works.amp.kostRefl = 100;
  st->works.amp.kostPwrIn = 150;
  return st;
}

void BM_DecodeStatusAnswer(benchmark::State& state) {
  auto st = station();
  Works* w = &st->works;
  const int length = static_cast<int>(sizeof STATUS - 1);
  for (auto _ : state) {
    int pause = DecodeCatCmd(w, STATUS, length);
    benchmark::DoNotOptimize(pause);
  }
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStatusAnswer);

// From the bytes on the line: collect, check the CRC, decode.
void BM_ReceiveAndDecodeStatusAnswer(benchmark::State& state) {
  auto st = station();
  Works* w = &st->works;
  char crc[3];
  snprintf(crc, sizeof crc, "%02X", Sys_Crc8Calculation(STATUS, sizeof STATUS - 1));
  std::string frame = std::string(crc) + STATUS;
  AnswerBuffer buffer;
  for (auto _ : state) {
    for (char c : frame) {
      if (LinearFeedByte(buffer, c) == FEED_FRAME_OK) {
        benchmark::DoNotOptimize(DecodeCatCmd(w, buffer.text(), buffer.textLength()));
        buffer.clear();
      }
    }
  }
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveAndDecodeStatusAnswer);

size_t countLines(const fs::path& path, size_t* statusAnswers) {
  std::ifstream in(path);
  std::string line;
  size_t n = 0, st = 0;
  while (std::getline(in, line)) {
    n++;
    size_t at = line.find(" <- ");
    // The answer's frame: two CRC digits, then its letters.
    if (at != std::string::npos && line.compare(at + 6, 2, "ST") == 0) st++;
  }
  if (statusAnswers) *statusAnswers = st;
  return n;
}

// The real link on the bench: hfamp-bench (beside this program's folder)
// runs a fresh station; once the start-up burst is through, the frames of
// a ten-second window are counted.
void BM_LinkExchangesOnTheBench(benchmark::State& state) {
  fs::path bench = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hfamp-bench";
  char templ[] = "/tmp/hfamp-benchmark.XXXXXX";
  if (!fs::exists(bench) || mkdtemp(templ) == nullptr) {
    state.SkipWithError("hfamp-bench not found beside the benchmarks");
    return;
  }
  fs::path root = templ;
  fs::path wire = root / "var/log/amp-wire.log";
  std::string benchPath = bench.string(), rootPath = root.string();
  char* argv[] = {benchPath.data(), const_cast<char*>("--root"), rootPath.data(), const_cast<char*>("--quiet"),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, benchPath.c_str(), &actions, nullptr, argv, environ) != 0) {
    state.SkipWithError("cannot start hfamp-bench");
    return;
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  // Steady once the frequency polls have begun.
  for (;;) {
    std::ifstream in(wire);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.find("FM;") != std::string::npos) break;
    if (Clock::now() > deadline) {
      state.SkipWithError("the link never reached its poll cycle");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double window = 10.0;
  for (auto _ : state) {
    size_t stBefore = 0, stAfter = 0;
    size_t before = countLines(wire, &stBefore);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    size_t after = countLines(wire, &stAfter);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    // Two lines per exchange: the command and its answer.
    state.counters["exchanges/s"] = static_cast<double>(after - before) / 2.0 / seconds;
    state.counters["status/s"] = static_cast<double>(stAfter - stBefore) / seconds;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_LinkExchangesOnTheBench)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The decoder's trace lines would drown the report.
  logQuietStderr(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
