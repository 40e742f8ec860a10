// The front panel's share of the supervisor cycle and of the button
// thread's 2 ms cycle: the button bar and page contents drawn per frame on
// the main screen, the parameter list and the memory table, and one idle
// button cycle (debounce and timing of six released buttons).
//
//   scripts/build release && build/release/benchmarks/bench_panel
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "config/Banks.h"
#include "display/Fb.h"
#include "display/Text.h"
#include "platform/Log.h"
#include "state/Defaults.h"
#include "state/Works.h"
#include "ui/ButtonTiming.h"
#include "ui/Keys.h"
#include "ui/Menus.h"
#include "ui/Screen.h"

namespace {

struct Panel {
  Station station;
  Works* works = &station.works;
  FbContext* fb = nullptr;

  Panel() {
    logQuietStderr(true);
    station.link();
    InitGlobalVar(works);
    fb = fbInitMemory(800, 480, 4);
    works->display.fb = fb;
    const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* oblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
    if (TTFLoad(bold, 24, 0) != 0 || TTFLoad(sans, 22, 1) != 0 || TTFLoad(oblique, 24, 7) != 0 ||
        TTFLoad(sans, 20, 8) != 0 || TTFLoad(sans, 18, 10) != 0 || TTFLoad(bold, 21, 11) != 0) {
      std::fprintf(stderr, "bench_panel: the DejaVu fonts are missing (fonts-dejavu-core)\n");
      std::exit(1);
    }
    InitTabAntenna(works, 0);
    InitMenuOrsa(works);
    works->core.frequency = 14070000;
  }
  ~Panel() {
    fbClose(fb);
    TTFUnloadAll();
  }
};

Panel& panel() {
  static Panel p;
  return p;
}

void frames(benchmark::State& state, int screen, uint8_t mode) {
  Panel& p = panel();
  p.works->ui.screenState = screen;
  p.works->ui.screenMode = mode;
  TrxParams params{};
  for (auto _ : state) {
    fbSetBack(p.fb);
    LoadButtons(p.works, &params);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadButtonsMain(benchmark::State& state) { frames(state, SCR_MAIN, 0); }
void BM_LoadButtonsMenu(benchmark::State& state) { frames(state, SCR_MENU, 0); }
void BM_LoadButtonsMemoryTable(benchmark::State& state) { frames(state, SCR_MEM_TABLE, MODE_MEM_TABLE); }
BENCHMARK(BM_LoadButtonsMain);
BENCHMARK(BM_LoadButtonsMenu);
BENCHMARK(BM_LoadButtonsMemoryTable);

void BM_IdleButtonCycle(benchmark::State& state) {
  Panel& p = panel();
  ButtonTiming t;
  double now = 0;
  const uint32_t released = 0x3Fu << BUTTON_FIRST_PIN;
  for (auto _ : state) {
    ButtonCycle(p.works, t, released, now, DecodeTasto);
    now += 0.002;
  }
}
BENCHMARK(BM_IdleButtonCycle);

}  // namespace

BENCHMARK_MAIN();
