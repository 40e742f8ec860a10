// The tune-memory work that sits on the link and front-panel threads: the
// slot search and nearest-slot scan of every recall, and the bank change's
// file reading and writing of full tables.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "config/Banks.h"
#include "platform/Paths.h"
#include "state/Defaults.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"

namespace {

// A station root of its own with full tune-memory files for bank 0.
struct Root {
  Root() {
    char templ[] = "/tmp/hfamp-bench-tuner.XXXXXX";
    dir = mkdtemp(templ);
    std::string set = dir + "/opt/set";
    std::string cmd = "mkdir -p '" + set + "'";
    if (system(cmd.c_str()) != 0) abort();
    for (int a = 1; a <= 3; a++) {
      std::ofstream f(set + "/atu_ant" + std::to_string(a) + ".txt");
      for (int slot = 0; slot < TUNE_MEM_SLOTS; slot++)
        f << slot << ' ' << AtuFreqfromIdx(slot) << " 1 " << 1 + slot % 2 << ' ' << slot % 512 << ' '
          << (slot * 7) % 512 << '\n';
    }
    setSysRoot(dir);
    station = std::make_unique<Station>();
    station->link();
    InitGlobalVar(&station->works);
  }
  ~Root() {
    setSysRoot("");
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string dir;
  std::unique_ptr<Station> station;
};

Root& root() {
  static Root r;
  return r;
}

void BM_AtuIdxSearch(benchmark::State& state) {
  uint32_t f = 0;
  for (auto _ : state) {
    int first, end;
    benchmark::DoNotOptimize(AtuIdxSearch(f, nullptr, nullptr, &first, &end));
    f = (f + 7919013u) % 60000000u;
  }
}
BENCHMARK(BM_AtuIdxSearch);

// The widest segment (406 slots, 29.7..50 MHz) with only its first slot
// stored and the frequency at its far end: the whole range is scanned.
void BM_SearchBestTuneWidestSegment(benchmark::State& state) {
  Works* w = &root().station->works;
  for (auto& e : w->tuner.tuneMem[2]) e = TuneMemEntry{};
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 1, 1}, 4163, 2);
  for (auto _ : state) benchmark::DoNotOptimize(SearchBestTune(w, 4568, 4163, 4569, 2));
}
BENCHMARK(BM_SearchBestTuneWidestSegment);

// A bank change reads three files of 5000 lines each.
void BM_LoadTabAtuFullFile(benchmark::State& state) {
  Works* w = &root().station->works;
  for (auto _ : state) LoadTabAtu(w, 0, 0);
  state.SetItemsProcessed(state.iterations() * TUNE_MEM_SLOTS);
}
BENCHMARK(BM_LoadTabAtuFullFile)->Unit(benchmark::kMillisecond);

// What every store after a tune writes: the text of a full table.
void BM_TabAtuTextFullTable(benchmark::State& state) {
  Works* w = &root().station->works;
  LoadTabAtu(w, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(TabAtuText(w, 1));
  state.SetItemsProcessed(state.iterations() * TUNE_MEM_SLOTS);
}
BENCHMARK(BM_TabAtuTextFullTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
