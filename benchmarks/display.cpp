// The cost of the panel's frames. One working-screen frame is what the
// supervisor draws every cycle on the meter screens: the background copy,
// both meters with their needles, readouts and the frequency, and the block
// copy to the screen. The text benchmark draws the same frame's texts only,
// so their ratio is the share of the frame that text rendering takes.
//
//   scripts/build release && build/release/benchmarks/bench_display
//
// "instructions" per frame come from the processor's counter where the
// kernel lets us read it; elsewhere run the frame under callgrind (one line):
//   valgrind --tool=callgrind --callgrind-out-file=cg.out
//     build/release/benchmarks/bench_display --benchmark_filter=WorkingFrame --benchmark_min_time=0.5
//   callgrind_annotate --inclusive=yes --tree=caller cg.out | grep -E "drawWorkingFrame|putString"
// (divide by the call counts shown; valgrind replaces memcpy with a plain
// loop, so the two block copies count far more there than on the processor)
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "display/Fb.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "display/Text.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "state/Defaults.h"
#include "state/Works.h"

namespace fs = std::filesystem;

namespace {

// Instructions retired by this thread, when the kernel gives us the counter.
class Instructions {
 public:
  Instructions() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~Instructions() {
    if (fd_ >= 0) close(fd_);
  }
  bool available() const { return fd_ >= 0; }
  void start() {
    if (fd_ < 0) return;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  long long stop() {
    if (fd_ < 0) return 0;
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    long long n = 0;
    if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return 0;
    return n;
  }

 private:
  int fd_ = -1;
};

// A station root of our own with the screen file, the fonts and the
// pictures the build drew, and the record pointing at its display.
struct Bench {
  Station station;
  Works* works = &station.works;
  FbContext* fb = nullptr;
  fs::path root;

  Bench() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path pictures = self.parent_path().parent_path() / "pictures";
    char tmpl[] = "/tmp/hfamp-bench-display.XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"bin", "dev", "opt/hfamp", "opt/fonts", "usr/share/fonts/truetype/dejavu", "var/log"})
      fs::create_directories(root / d);
    // The console-cursor command of the screen's opening.
    fs::create_symlink("/bin/echo", root / "bin/echo", ec);
    { std::ofstream(root / "dev/fb0", std::ios::binary) << std::string(800 * 480 * 4, '\0'); }
    fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                       root / "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ec);
    fs::create_symlink("/usr/share/fonts/truetype/paratype/PTS75F.ttf", root / "opt/fonts/PTS75F_W.ttf", ec);
    for (const char* p : {"img1", "m5a"})
      fs::create_symlink(pictures / (std::string(p) + ".png"), root / "opt/hfamp" / (std::string(p) + ".png"), ec);
    setSysRoot(root.string());
    logQuietStderr(true);
    fs::current_path(root / "opt/hfamp", ec);

    station.link();
    InitGlobalVar(works);
    InitGrid();
    fb = fbInit();
    works->display.fb = fb;
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8);
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 6);
    TTFLoad("/opt/fonts/PTS75F_W.ttf", 24, 4);
    works->display.imageName.set("img1");
    if (fb == nullptr || getPng(works, 1) != 0) {
      std::fprintf(stderr, "bench_display: no screen or no img1 picture (build the target pictures)\n");
      std::exit(1);
    }
    works->core.viewType = 1;
    works->core.frequency = 14070000;
    works->amp.powerFwd = 42.5f;
    works->amp.powerRefl = 3.2f;
  }
  ~Bench() {
    fbClose(fb);
    TTFUnloadAll();
    setSysRoot("");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// One working-screen frame, as the supervisor draws it.
__attribute__((noinline)) void drawWorkingFrame(Works* works) {
  fbSetBack(works->display.fb);
  DrawMeters(works);
  fbRealize(works->display.fb);
}

// The same frame's texts, at the same places.
__attribute__((noinline)) void drawFrameTexts(Works* works) {
  FbContext* fb = works->display.fb;
  char text[32];
  putString(8, 155, 160, "FORWARD", 0, 0, 0, fb);
  FormatPower(works, works->amp.powerFwd, text, sizeof text);
  putString(8, 180, 180, text, 0, 0, 0, fb);
  putString(8, 535, 160, "REFLECTED", 0, 0, 0, fb);
  FormatPower(works, works->amp.powerRefl, text, sizeof text);
  putString(8, 565, 180, text, 0, 0, 0, fb);
  DrawFreq(works);
}

template <typename Frame>
void run(benchmark::State& state, Frame frame) {
  Bench& b = bench();
  Instructions counter;
  long long instructions = 0;
  for (auto _ : state) {
    counter.start();
    frame(b.works);
    instructions += counter.stop();
    benchmark::ClobberMemory();
  }
  if (counter.available())
    state.counters["instructions"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}

void WorkingFrame(benchmark::State& state) { run(state, drawWorkingFrame); }
void FrameTexts(benchmark::State& state) { run(state, drawFrameTexts); }

void SpectrumFrame(benchmark::State& state) {
  Bench& b = bench();
  for (int i = 0; i < PLOT_BINS; i++)
    b.station.spectrumLines[1][i] =
        std::bit_cast<uint32_t>(static_cast<float>(-90 + 40 * std::exp(-std::pow((i - 427) / 30.0, 2))));
  b.works->core.viewType = 4;
  run(state, [](Works* works) {
    fbSetBack(works->display.fb);
    DrawGrid(works);
    fbRealize(works->display.fb);
  });
  b.works->core.viewType = 1;
}

// A screen change: one full picture decode into the background.
void PictureLoad(benchmark::State& state) {
  run(state, [](Works* works) { getPng(works, 1); });
}

}  // namespace

BENCHMARK(WorkingFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpectrumFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(PictureLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
