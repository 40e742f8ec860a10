// The cost of the panel's frames. One working-screen frame is what the
// supervisor draws every cycle on the meter screens: the background copy,
// both meters with their needles, readouts and the frequency, and the block
// copy to the screen. The text benchmark draws the same frame's texts only,
// so their ratio is the share of the frame that text rendering takes.
//
//   scripts/build release && build/release/benchmarks/bench_display
//
// After the timings it prints one table, side by side, for the main screen
// as the supervisor draws it (status line, unit name, buttons, information
// strips, meters): its drawing with every glyph loaded from FreeType and
// with the glyph cache and the kept bar and strips (ui/KeptLayers.h), the
// two whole-frame copies, one whole-frame copy, the frame as it was (whole
// copies, no caches) and a steady frame (partial copies, caches),
// in instructions and in time. Instructions come from the processor's
// counter where the kernel lets us read it; elsewhere the program runs
// itself once more under callgrind (the command is printed), which counts
// only the frames' code (--collect-atstart=no and client requests). Time
// is the better measure of the copies: a block copy is few instructions
// for many bytes. --benchmark_filter=NONE skips the timings; --no-table
// skips the table.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HAVE_CALLGRIND 1
#endif

#include "core/Supervisor.h"
#include "display/Fb.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "display/Text.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "state/Defaults.h"
#include "state/Works.h"
#include "ui/KeptLayers.h"
#include "ui/Pages.h"
#include "ui/Screen.h"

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
    fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                       root / "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", ec);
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
    // The other slots the panel loads; the button bar uses some of them.
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24, 0);
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22, 1);
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18, 10);
    TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21, 11);
    works->core.viewType = 1;
    works->core.frequency = 14070000;
    works->amp.powerFwd = 42.5f;
    works->amp.powerRefl = 3.2f;
    works->display.enablePwrPeak = 1;
    works->sys.lanText.set("LAN 192.168.1.20");
    works->sys.dateTimeText.set("2026-12-18 21:07:45");
    works->sys.unitName.set("Velmar HF-1K");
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

// The frame as it was: whole copies, every glyph from FreeType.
void WorkingFrame(benchmark::State& state) {
  FbContext* fb = bench().fb;
  fb->partialFrames = false;
  TTFSetGlyphCache(false);
  run(state, drawWorkingFrame);
  fb->partialFrames = true;
  TTFSetGlyphCache(true);
}
// The same frame now: partial copies, glyph cache.
void WorkingFrameNow(benchmark::State& state) { run(state, drawWorkingFrame); }
void FrameTexts(benchmark::State& state) {
  TTFSetGlyphCache(false);
  run(state, drawFrameTexts);
  TTFSetGlyphCache(true);
}
void FrameTextsCached(benchmark::State& state) { run(state, drawFrameTexts); }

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

// The tuner screen's page contents (information strips, operator message)
// without a tune, and with a running tune's progress row, whose numbers
// change every frame as the search's samples come in: what watching a
// tune costs the supervisor's frame.
__attribute__((noinline)) void drawTunerPage(Works* works) {
  fbSetBack(works->display.fb);
  DrawParameters(works);
  fbRealize(works->display.fb);
}
void TunerPageIdle(benchmark::State& state) {
  Works* w = bench().works;
  w->ui.screenState = SCR_TUNE;
  w->tuner.tuneState = 0;
  run(state, drawTunerPage);
  w->ui.screenState = SCR_MAIN;
}
void TunerPageWithProgress(benchmark::State& state) {
  Works* w = bench().works;
  w->ui.screenState = SCR_TUNE;
  w->tuner.tuneState = 1;
  w->tuner.progressProcedure = 'W';
  w->tuner.progressBest = 1.32f;
  w->tuner.progressMode = 2;
  run(state, [](Works* works) {
    TunerState& t = works->tuner;
    int n = t.progressSamples.load() % 300 + 1;
    t.progressSamples = n;
    t.progressSwr = 1.0f + static_cast<float>(n % 97) / 10.0f;
    t.progressL = n % 512;
    t.progressC = (n * 7) % 512;
    drawTunerPage(works);
  });
  w->tuner.tuneState = 0;
  w->ui.screenState = SCR_MAIN;
}

// A screen change: one full picture decode into the background.
void PictureLoad(benchmark::State& state) {
  run(state, [](Works* works) { getPng(works, 1); });
}

// ---- The main screen, side by side ----

// The supervisor's drawing block on the main screen, in its order: the
// top line (status text right-aligned to x 780, the unit name), the button
// bar with the pages (the information strips), the meters with their
// readouts and the frequency.
__attribute__((noinline)) void drawMainScreen(Works* works) {
  DrawTopLine(works, true);
  TrxParams snapshot{};
  LoadButtons(works, &snapshot);
  DrawMeters(works);
}

// Transmitting: the needles and readouts move on every frame, the clock
// on every 25th.
void nextReading(Works* works, long frame) {
  works->amp.powerFwd = 40.0f + static_cast<float>(frame % 2) * 2.5f;
  works->amp.powerPeakRaw = works->amp.powerFwd.load();
  works->amp.powerRefl = 3.2f + static_cast<float>(frame % 2) * 0.4f;
  char date[32];
  snprintf(date, sizeof date, "2026-12-18 21:%02ld:%02ld", (frame / 1500) % 60, (frame / 25) % 60);
  works->sys.dateTimeText.set(date);
}

struct Variant {
  const char* name;
  // Partial copies, the glyph cache, the kept bar and strips.
  bool partial, cache, kept;
  std::function<void(Works*, long)> frame;
};

const std::vector<Variant>& variants() {
  static const std::vector<Variant> v = {
      {"drawing, every glyph from FreeType", false, false, false,
       [](Works* w, long i) {
         nextReading(w, i);
         drawMainScreen(w);
       }},
      {"drawing, glyph cache, kept bar and strips", false, true, true,
       [](Works* w, long i) {
         nextReading(w, i);
         drawMainScreen(w);
       }},
      {"two whole-frame copies", false, true, true,
       [](Works* w, long) {
         fbSetBack(w->display.fb);
         fbRealize(w->display.fb);
       }},
      {"one whole-frame copy", false, true, true, [](Works* w, long) { fbRealize(w->display.fb); }},
      {"frame as it was (whole copies, no caches)", false, false, false,
       [](Works* w, long i) {
         nextReading(w, i);
         fbSetBack(w->display.fb);
         drawMainScreen(w);
         fbRealize(w->display.fb);
       }},
      {"steady frame (partial copies, caches)", true, true, true,
       [](Works* w, long i) {
         nextReading(w, i);
         fbSetBack(w->display.fb);
         drawMainScreen(w);
         fbRealize(w->display.fb);
       }},
  };
  return v;
}

void setUp(const Variant& v) {
  Bench& b = bench();
  b.fb->partialFrames = v.partial;
  TTFSetGlyphCache(v.cache);
  SetKeptLayers(v.kept);
  b.works->core.viewType = 1;
  // Settle: the cache filled, the last frame's regions known.
  for (long i = 0; i < 4; i++) v.frame(b.works, i);
}

constexpr long TABLE_FRAMES = 200;

// Median time of one frame over a few batches.
double frameNanoseconds(const Variant& v) {
  Bench& b = bench();
  setUp(v);
  std::vector<double> batches;
  for (int batch = 0; batch < 15; batch++) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < TABLE_FRAMES; i++) v.frame(b.works, i);
    std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
    batches.push_back(d.count() / TABLE_FRAMES);
  }
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
}

double counterInstructions(const Variant& v) {
  Bench& b = bench();
  setUp(v);
  Instructions counter;
  counter.start();
  for (long i = 0; i < TABLE_FRAMES; i++) v.frame(b.works, i);
  return static_cast<double>(counter.stop()) / TABLE_FRAMES;
}

constexpr long CALLGRIND_FRAMES = 50;

// Under callgrind: each variant's frames collected and dumped under its index.
int callgrindChild() {
#ifdef HAVE_CALLGRIND
  Bench& b = bench();
  for (size_t k = 0; k < variants().size(); k++) {
    const Variant& v = variants()[k];
    setUp(v);
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < CALLGRIND_FRAMES; i++) v.frame(b.works, i);
    CALLGRIND_TOGGLE_COLLECT;
    std::string tag = "variant" + std::to_string(k);
    CALLGRIND_DUMP_STATS_AT(tag.c_str());
  }
#endif
  return 0;
}

// Runs this program under callgrind and reads the dumps: instructions per
// frame of each variant, or empty when valgrind is not there.
std::vector<double> callgrindInstructions(const std::string& command, const fs::path& dir) {
  std::vector<double> out(variants().size(), -1);
  if (std::system(command.c_str()) != 0) return {};
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string line;
    long variant = -1;
    while (std::getline(in, line)) {
      const std::string trigger = "desc: Trigger: Client Request: variant";
      if (line.rfind(trigger, 0) == 0) variant = std::stol(line.substr(trigger.size()));
      if (variant >= 0 && static_cast<size_t>(variant) < out.size() &&
          (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0))
        out[static_cast<size_t>(variant)] = std::stod(line.substr(line.find(' ') + 1)) / CALLGRIND_FRAMES;
    }
  }
  return out;
}

void printTable() {
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  std::vector<double> instructions;
  std::string source;
  if (Instructions().available()) {
    source = "the processor's instruction counter (user space)";
    for (const Variant& v : variants()) instructions.push_back(counterInstructions(v));
  } else {
#ifdef HAVE_CALLGRIND
    char tmpl[] = "/tmp/hfamp-callgrind.XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" +
                          (dir / "cg.out").string() + " " + self + " --callgrind-child";
    std::printf("instructions: callgrind, running\n  %s\n", command.c_str());
    std::fflush(stdout);
    instructions = callgrindInstructions(command + " >" + (dir / "valgrind.log").string() + " 2>&1", dir);
    source = "callgrind (the command above)";
    fs::remove_all(dir, ec);
#endif
    if (instructions.empty()) source = "not available (no processor counter, no valgrind)";
  }
  std::vector<double> ns;
  for (const Variant& v : variants()) ns.push_back(frameNanoseconds(v));

  std::printf("\nMain screen, one frame (800 x 480 x 4)                instructions        time\n");
  for (size_t k = 0; k < variants().size(); k++) {
    char count[32] = "-";
    if (k < instructions.size() && instructions[k] >= 0)
      snprintf(count, sizeof count, "%.3f M", instructions[k] / 1e6);
    std::printf("  %-52s %12s %9.1f us\n", variants()[k].name, count, ns[k] / 1000);
  }
  std::printf("instructions from %s; time: median of 15 x %ld frames\n", source.c_str(), TABLE_FRAMES);
  if (instructions.size() == variants().size())
    std::printf("goal: drawing with the cache <= 0.300 M instructions: %.3f M\n", instructions[1] / 1e6);
  std::printf("goal: steady frame <= 0.5 x one whole-frame copy: %.2f x (time)", ns[5] / ns[3]);
  if (instructions.size() == variants().size())
    std::printf(", %.2f x (instructions)", instructions[5] / instructions[3]);
  std::printf("\nglyph cache after the table: %zu bytes\n", TTFGlyphCacheBytes());
}

}  // namespace

BENCHMARK(WorkingFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(WorkingFrameNow)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameTextsCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpectrumFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(PictureLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(TunerPageIdle)->Unit(benchmark::kMicrosecond);
BENCHMARK(TunerPageWithProgress)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  bool table = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--callgrind-child") return callgrindChild();
    if (a == "--no-table")
      table = false;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (table) printTable();
  return 0;
}
