// The periodic supervisor's cost per cycle, and the per-answer thermal
// control of the link thread.
//
//   scripts/build release && build/release/benchmarks/bench_supervisor
//
// SteadyCycle is one supervisor cycle on the meter screen with nothing to
// act on (what runs 25 times a second), drawn into a framebuffer in memory
// with the panel's fonts and pictures; BandChangeCycle the same with a
// band change every cycle. CpuTemperatureRead is one reading of the board's
// temperature command: what every cycle would cost without reading it at
// most once a second. ThermalControl is what the link does after each
// status answer; StatusText the remote client's status text.
#include "core/Supervisor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "amp/BandLogic.h"
#include "amp/Thermal.h"
#include "config/Banks.h"
#include "config/FanCurves.h"
#include "display/Fb.h"
#include "display/Plot.h"
#include "display/Text.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "state/Defaults.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "system/SysInfo.h"

namespace fs = std::filesystem;

namespace {

// A station root laid out by the bench (fonts, pictures, stand-in
// commands first on PATH) and the record drawing into memory.
struct Supervised {
  Station station;
  Works* works = &station.works;
  FbContext* fb = nullptr;
  fs::path root;
  SupervisorContext context;
  bool ready = false;

  Supervised() {
    fs::path bench = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hfamp-bench";
    char templ[] = "/tmp/hfamp-bench-supervisor.XXXXXX";
    if (!fs::exists(bench) || mkdtemp(templ) == nullptr) return;
    root = templ;
    if (runShell(bench.string() + " layout " + root.string()) != 0) return;
    setenv("PATH", (root.string() + "/bin:" + getenv("PATH")).c_str(), 1);
    setSysRoot(root.string());
    logQuietStderr(true);
    std::error_code ec;
    fs::current_path(root / "opt/hfamp", ec);

    station.link();
    InitGlobalVar(works);
    InitGrid();
    InitTabAntenna(works, 0);
    ReadVentolaFile(works, 0);
    fb = fbInitMemory(800, 480, 4);
    works->display.fb = fb;
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8);
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 6);
    TTFLoad("/opt/fonts/PTS75F_W.ttf", 24, 4);
    works->trx.modeWorkIdx = 0;
    works->ui.lastKeyTime = time(nullptr);
    works->sys.lanCheckTime = time(nullptr);
    works->sys.lanText.set("192.168.1.120");
    works->sys.unitName.set("Bench station");
    works->amp.measuredFrequency = 14070000;
    works->amp.powerFwd = 42.5f;
    works->amp.powerRefl = 3.2f;
    works->core.startupDone = 1;
    works->alarms.startupMute = 0;
    // The first cycle draws the working picture in.
    SupervisorStep(works, context);
    drain();
    ready = true;
  }
  ~Supervised() {
    fbClose(fb);
    TTFUnloadAll();
    setSysRoot("");
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  void drain() { works->amp.cmdQueueHead = works->amp.cmdQueueTail.load(); }
};

Supervised& supervised() {
  static Supervised s;
  return s;
}

void SteadyCycle(benchmark::State& state) {
  Supervised& s = supervised();
  if (!s.ready) return state.SkipWithError("no bench root (build hfamp-bench)");
  for (auto _ : state) {
    SupervisorStep(s.works, s.context);
    fbRealize(s.fb);
    SupervisorTimers(s.works, 40);
  }
}

void BandChangeCycle(benchmark::State& state) {
  Supervised& s = supervised();
  if (!s.ready) return state.SkipWithError("no bench root (build hfamp-bench)");
  bool high = false;
  for (auto _ : state) {
    s.works->amp.measuredFrequency = (high = !high) ? 14200000 : 7100000;
    SupervisorStep(s.works, s.context);
    fbRealize(s.fb);
    s.drain();
  }
  s.works->amp.measuredFrequency = 14070000;
}

void CpuTemperatureRead(benchmark::State& state) {
  Supervised& s = supervised();
  if (!s.ready) return state.SkipWithError("no bench root (build hfamp-bench)");
  for (auto _ : state) {
    s.works->sys.cpuTempReadMs = 0;
    ReadCPUTemp(s.works);
  }
}

void ThermalControl(benchmark::State& state) {
  Supervised& s = supervised();
  if (!s.ready) return state.SkipWithError("no bench root (build hfamp-bench)");
  Works* w = s.works;
  float t = 40.0f;
  for (auto _ : state) {
    // A slow sweep over the curve's steps, as a warming amplifier gives it.
    t = t > 60.0f ? 40.0f : t + 0.01f;
    w->amp.tempPA = t;
    w->amp.tempSink = t - 3.0f;
    w->amp.fanChanged = 0;
    searchPercentVentola(w);
    GestTemperatureFunction(w, ERR_TEMP1_ALARM, ERR_TEMP1_LATCHED, ERR_TEMP1_WARN, w->amp.tempPA.load(),
                            w->amp.maxTemperature.load());
    GestTemperatureFunction(w, ERR_TEMP2_ALARM, ERR_TEMP2_LATCHED, ERR_TEMP2_WARN, w->amp.tempSink.load(),
                            w->amp.maxTemperature2.load());
    s.drain();
  }
}

void StatusText(benchmark::State& state) {
  Supervised& s = supervised();
  if (!s.ready) return state.SkipWithError("no bench root (build hfamp-bench)");
  char text[STATUS_TEXT_LENGTH + 1];
  for (auto _ : state) {
    int n = CreaBufferDiStato(s.works, text);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(SteadyCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BandChangeCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(CpuTemperatureRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThermalControl)->Unit(benchmark::kMicrosecond);
BENCHMARK(StatusText)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
