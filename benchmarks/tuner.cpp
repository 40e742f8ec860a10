// The tune-memory work that sits on the link and front-panel threads: the
// slot search and nearest-slot scan of every recall, and the bank change's
// file reading and writing of full tables.
//
// And the tuning study (bench_tuner --study, not a timing benchmark): how
// close the automatic tuning gets to the best match the tuner can give.
// The program's own step machine runs against the bench's amplifier model
// without real time: a link of our own in this process sends each command
// as the link thread does, the model answers it, and each answer goes
// through the controller's own framing check and decoder, so every step
// sees the SWR of the word sent before it through the readings a
// controller gets. Over seeded loads spread over all bands it reports, for
// the complete procedure, the fine one, the wide search and the model search, the final
// SWR, the best SWR any word gives (every C, L and network tried, on the
// tuner as built), the samples and the seconds the tune takes on a real
// link, prints a summary and draws final against best into a PNG.
//
//   scripts/build release && build/release/benchmarks/bench_tuner --study
//       [--loads 240] [--seed 1] [--plot tuning-study.png] [--link-rate 60.8]
//       [--load HZ OHMS X ...]   (only the loads given)
//       [--noise REL] [--glitch RATE] [--stray-pf PF] [--stray-nh NH]
//       [--tolerance REL] [--inductor-q Q]   (the bridge and the tuner as
//       built, bench/Bridge.h; all off by default)
//
// --link-rate is the exchanges per second that bench_amp's
// BM_LinkExchangesOnTheBench measures on the bench.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AmpModel.h"
#include "ModelLink.h"
#include "amp/AnswerFrame.h"
#include "amp/Decode.h"
#include "amp/LinCommands.h"
#include "config/Banks.h"
#include "config/TuneProcedure.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "state/AmpCodes.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/Works.h"
#include "tuner/TuneControl.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneWord.h"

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
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 1, 1, 0}, 4163, 2);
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


// ---- The tuning study ----

struct Load {
  double hz, ohms, reactance;
};

struct Outcome {
  double hz = 0, finalSwr = 0, bestSwr = 0, seconds = 0;
  int samples = 0;
  bool ended = false;
};

// Best SWR of any word on a load: both networks, every C and L, and bypass,
// on the tuner as built.
double bruteForceBest(const Load& load, const bench::Bridge& built, uint32_t* bestWord) {
  std::complex<double> z(load.ohms, load.reactance);
  double best = bench::swrOf(z);
  *bestWord = TUNE_WORD_BYPASS;
  for (auto mode : {bench::TunerNetwork::CL, bench::TunerNetwork::LC}) {
    bench::TunerNetwork n;
    n.mode = mode;
    for (n.c = 0; n.c < 512; n.c++)
      for (n.l = 0; n.l < 512; n.l++) {
        double s = bench::swrOf(n.input(z, load.hz, built));
        if (s < best) {
          best = s;
          *bestWord = TuneWordWithL(TuneWordWithC(mode == bench::TunerNetwork::CL ? TUNE_MODE_CL : TUNE_MODE_LC, n.c),
                                    n.l);
        }
      }
  }
  return best;
}

enum Procedure { COMPLETE, FINE, WIDE, MODEL };

Outcome runTune(Works* w, const Load& load, const bench::BridgeFaults& faults, Procedure procedure, uint32_t startWord,
                double exchangeSeconds) {
  InitGlobalVar(w);
  w->tuner.autoTuneMaxCicli = 0;
  w->tuner.swrEscAutoTune = 0;
  w->tuner.tuneFineRequest = procedure == FINE ? 1 : 0;
  w->tuner.tuneProcedure = procedure == WIDE    ? TUNE_PROCEDURE_WIDE
                           : procedure == MODEL ? TUNE_PROCEDURE_MODEL
                                                : TUNE_PROCEDURE_COMPLETE;
  linearProcessStatus = LIN_POLL_STATUS;

  ModelLink link(w, exchangeSeconds);
  link.model.setAntennaLoad(1, load.ohms, load.reactance);
  link.model.setBridge(faults);
  // As the band logic left the amplifier before the key is pressed.
  link.readyForTune(static_cast<uint32_t>(load.hz), startWord);

  Outcome out;
  double t0 = link.now();
  StartAutotune(w);
  int guard = 0;
  while (w->tuner.tuneState.load() != 0 && guard++ < 20000) link.exchange();
  out.ended = w->tuner.tuneState.load() == 0;
  out.seconds = link.now() - t0;
  out.samples = tuneSamplesTaken;
  // The word the last step left goes out after it.
  for (int i = 0; i < 3; i++) link.exchange();
  out.finalSwr = link.loadSwr();
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Final against best, both on a log scale from 1 to 20 (more is drawn at 20).
void plot(const std::string& path, const std::vector<Outcome>& complete, const std::vector<Outcome>& fine,
          const std::vector<Outcome>& wide, const std::vector<Outcome>& model) {
  const int W = 900, H = 760, left = 90, right = 40, top = 60, bottom = 80;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double lo = 1.0, hi = 20.0;
  auto sx = [&](double v) {
    v = std::clamp(v, lo, hi);
    return left + (W - left - right) * std::log(v / lo) / std::log(hi / lo);
  };
  auto sy = [&](double v) {
    v = std::clamp(v, lo, hi);
    return H - bottom - (H - top - bottom) * std::log(v / lo) / std::log(hi / lo);
  };
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 13);
  cairo_set_line_width(cr, 1);
  for (double t : {1.0, 1.1, 1.2, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0}) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, sx(t), top);
    cairo_line_to(cr, sx(t), H - bottom);
    cairo_move_to(cr, left, sy(t));
    cairo_line_to(cr, W - right, sy(t));
    cairo_stroke(cr);
    char label[16];
    snprintf(label, sizeof label, "%g", t);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, sx(t) - 8, H - bottom + 18);
    cairo_show_text(cr, label);
    cairo_move_to(cr, left - 34, sy(t) + 4);
    cairo_show_text(cr, label);
  }
  // final = best, and the 1.5 the tune should reach.
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_move_to(cr, sx(lo), sy(lo));
  cairo_line_to(cr, sx(hi), sy(hi));
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.8, 0.2, 0.2);
  double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_move_to(cr, left, sy(1.5));
  cairo_line_to(cr, W - right, sy(1.5));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  // Each search's mark, in the plot and in its legend: complete a dot,
  // fine a cross, wide a square, model a triangle.
  enum Mark { COMPLETE_MARK, FINE_MARK, WIDE_MARK, MODEL_MARK };
  auto mark = [cr](Mark m, double x, double y) {
    if (m == COMPLETE_MARK) {
      cairo_set_source_rgba(cr, 0.1, 0.3, 0.9, 0.7);
      cairo_arc(cr, x, y, 3.5, 0, 2 * M_PI);
      cairo_fill(cr);
      return;
    }
    if (m == FINE_MARK) {
      cairo_set_source_rgba(cr, 0.95, 0.55, 0.0, 0.8);
      cairo_move_to(cr, x - 4, y - 4);
      cairo_line_to(cr, x + 4, y + 4);
      cairo_move_to(cr, x - 4, y + 4);
      cairo_line_to(cr, x + 4, y - 4);
    } else if (m == WIDE_MARK) {
      cairo_set_source_rgba(cr, 0.1, 0.65, 0.2, 0.85);
      cairo_rectangle(cr, x - 3, y - 3, 6, 6);
    } else {
      cairo_set_source_rgba(cr, 0.6, 0.1, 0.6, 0.85);
      cairo_move_to(cr, x, y - 4.5);
      cairo_line_to(cr, x + 4, y + 3);
      cairo_line_to(cr, x - 4, y + 3);
      cairo_close_path(cr);
    }
    cairo_stroke(cr);
  };
  for (const Outcome& o : fine) mark(FINE_MARK, sx(o.bestSwr), sy(o.finalSwr));
  for (const Outcome& o : complete) mark(COMPLETE_MARK, sx(o.bestSwr), sy(o.finalSwr));
  for (const Outcome& o : wide) mark(WIDE_MARK, sx(o.bestSwr), sy(o.finalSwr));
  for (const Outcome& o : model) mark(MODEL_MARK, sx(o.bestSwr), sy(o.finalSwr));
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 16);
  cairo_move_to(cr, left, 30);
  cairo_show_text(cr, "Automatic tuning: final SWR against the best any word gives");
  cairo_set_font_size(cr, 13);
  cairo_move_to(cr, left + 250, H - 30);
  cairo_show_text(cr, "best SWR (every C, L and network)");
  cairo_save(cr);
  cairo_move_to(cr, 28, top + 380);
  cairo_rotate(cr, -M_PI / 2);
  cairo_show_text(cr, "final SWR after the tune");
  cairo_restore(cr);
  // The legend in the bottom right corner, below the diagonal: no tune
  // ends better than the best any word gives, so no point lies there.
  const double lx = W - right - 330, ly = H - bottom - 128;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, lx, ly, 320, 118);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_stroke(cr);
  auto legend = [&](Mark m, int dy, const char* text) {
    mark(m, lx + 14, ly + dy);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, lx + 26, ly + dy + 5);
    cairo_show_text(cr, text);
  };
  legend(COMPLETE_MARK, 16, "complete (TUNE)");
  legend(FINE_MARK, 36, "fine (TUNE F) from a neighbour's setting");
  legend(WIDE_MARK, 56, "wide (TUNE, Tune Search: Wide)");
  legend(MODEL_MARK, 76, "model (TUNE, Tune Search: Model)");
  cairo_set_source_rgb(cr, 0.8, 0.2, 0.2);
  cairo_move_to(cr, lx + 8, ly + 101);
  cairo_show_text(cr, "- - SWR 1.5");
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
}

void summary(FILE* report, const char* name, const std::vector<Outcome>& v) {
  int within01 = 0, below15 = 0, bestBelow15 = 0, ended = 0;
  std::vector<double> samples, seconds;
  for (const Outcome& o : v) {
    within01 += o.finalSwr - o.bestSwr <= 0.1;
    below15 += o.finalSwr <= 1.5;
    bestBelow15 += o.bestSwr <= 1.5;
    ended += o.ended;
    samples.push_back(o.samples);
    seconds.push_back(o.seconds);
  }
  double n = static_cast<double>(v.size());
  fprintf(report, "%-9s loads %zu  ended %d  within 0.1 of best %.1f %%  final <= 1.5 %.1f %% (best <= 1.5: %.1f %%)\n", name,
         v.size(), ended, 100.0 * within01 / n, 100.0 * below15 / n, 100.0 * bestBelow15 / n);
  fprintf(report, "          samples median %.0f  p95 %.0f   seconds median %.1f  p95 %.1f\n", percentile(samples, 0.5),
         percentile(samples, 0.95), percentile(seconds, 0.5), percentile(seconds, 0.95));
}

void goals(FILE* report, const char* name, const std::vector<Outcome>& v) {
  int good = 0, goodNear = 0, reach = 0, reached = 0;
  for (const Outcome& o : v) {
    if (o.bestSwr <= 3.0) {
      good++;
      goodNear += o.finalSwr - o.bestSwr <= 0.1;
    }
    if (o.bestSwr <= 1.5) {
      reach++;
      reached += o.finalSwr <= 1.5;
    }
  }
  fprintf(report, "%-9s within 0.1 of best, of the %d loads whose best <= 3.0: %.1f %%;  final <= 1.5, of the %d that can: %.1f %%\n",
          name, good, good > 0 ? 100.0 * goodNear / good : 0.0, reach, reach > 0 ? 100.0 * reached / reach : 0.0);
}

std::string argValue(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

int runStudy(int argc, char** argv) {
  int loads = std::max(1, atoi(argValue(argc, argv, "--loads", "240").c_str()));
  unsigned seed = static_cast<unsigned>(atoi(argValue(argc, argv, "--seed", "1").c_str()));
  std::string plotPath = argValue(argc, argv, "--plot", "tuning-study.png");
  double linkRate = atof(argValue(argc, argv, "--link-rate", "60.8").c_str());
  // bench_amp's rate alternates a status poll (10 ms pause after it) and a
  // frequency poll (20 ms): what is left of each exchange's share is the
  // line and the controller's turnaround.
  double exchangeSeconds = std::max(0.0, 1.0 / linkRate - 0.015);

  namespace fs = std::filesystem;
  fs::path bench = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hfamp-bench";
  char templ[] = "/tmp/hfamp-tuning-study.XXXXXX";
  if (!fs::exists(bench) || mkdtemp(templ) == nullptr) {
    fprintf(stderr, "hfamp-bench not found beside the benchmarks\n");
    return 1;
  }
  // A bench root: the stand-in mount takes the stores after each tune.
  std::string root = templ;
  if (runShell(bench.string() + " layout " + root) != 0) return 1;
  // The report keeps standard output; the stand-ins' own chatter goes to
  // the root's log.
  FILE* report = fdopen(dup(1), "w");
  int quiet = open((root + "/var/log/study-commands.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (report == nullptr || quiet < 0 || dup2(quiet, 1) < 0) return 1;
  close(quiet);
  setenv("PATH", (root + "/bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  setSysRoot(root);
  logQuietStderr(true);
  auto station = std::make_unique<Station>();
  station->link();

  const double bands[][2] = {{1.81e6, 2.0e6},   {3.5e6, 3.8e6},   {5.35e6, 5.366e6}, {7.0e6, 7.2e6},
                             {10.1e6, 10.15e6}, {14.0e6, 14.35e6}, {18.068e6, 18.168e6}, {21.0e6, 21.45e6},
                             {24.89e6, 24.99e6}, {28.0e6, 29.7e6}, {50.0e6, 52.0e6}};
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The bridge and the tuner as built: each load's own noise and false
  // readings, from the seed.
  bench::BridgeFaults faults;
  faults.noise = atof(argValue(argc, argv, "--noise", "0").c_str());
  faults.glitch = atof(argValue(argc, argv, "--glitch", "0").c_str());
  faults.strayPf = atof(argValue(argc, argv, "--stray-pf", "0").c_str());
  faults.strayNh = atof(argValue(argc, argv, "--stray-nh", "0").c_str());
  faults.tolerance = atof(argValue(argc, argv, "--tolerance", "0").c_str());
  faults.q = atof(argValue(argc, argv, "--inductor-q", "0").c_str());
  std::vector<Outcome> complete, fine, wide, model;
  // --load HZ OHMS X: that one load only (--loads is then ignored).
  std::vector<Load> given;
  for (int a = 1; a + 3 < argc; a++)
    if (strcmp(argv[a], "--load") == 0) given.push_back({atof(argv[a + 1]), atof(argv[a + 2]), atof(argv[a + 3])});
  if (!given.empty()) loads = static_cast<int>(given.size());
  fprintf(report,
          "load      MHz      R ohm      X ohm   best | complete: final samples    s | fine: final samples    s"
          " | wide: final samples    s | model: final samples    s\n");
  for (int i = 0; i < loads; i++) {
    const double* band = bands[i % 11];
    Load load{band[0] + unit(random) * (band[1] - band[0]), std::exp(std::log(5.0) + unit(random) * std::log(200.0)),
              -1000.0 + 2000.0 * unit(random)};
    if (!given.empty()) load = given[static_cast<size_t>(i)];
    faults.seed = seed * 100003u + static_cast<unsigned>(i);
    bench::Bridge built;
    built.set(faults);
    uint32_t bestWord = 0;
    double best = bruteForceBest(load, built, &bestWord);
    // Each procedure meets the tune memory as the earlier loads left it
    // (the wide search reads it; a slot may hold another load's setting),
    // not as this load's own tunes leave it.
    std::vector<TuneMemEntry> memory(&station->works.tuner.tuneMem[0][0],
                                     &station->works.tuner.tuneMem[0][0] + TUNE_MEM_ANTENNAS * TUNE_MEM_SLOTS);
    auto restoreMemory = [&] { std::copy(memory.begin(), memory.end(), &station->works.tuner.tuneMem[0][0]); };
    Outcome c = runTune(&station->works, load, faults, COMPLETE, TUNE_WORD_DEFAULT, exchangeSeconds);
    // TUNE F from the setting of a neighbouring slot: the best word moved
    // by up to 16 C and 4 L steps.
    int dc = static_cast<int>(unit(random) * 33) - 16, dl = static_cast<int>(unit(random) * 9) - 4;
    int c0 = std::clamp(DecodeCapacitaFromTuneval(bestWord) + dc, 0, 511);
    int l0 = std::clamp(DecodeInduttanzaFromTuneval(bestWord) + dl, 0, 511);
    uint32_t mode = bestWord & TUNE_MODE_MASK;
    uint32_t startFine = TuneWordWithL(TuneWordWithC(mode == TUNE_MODE_BYPASS ? TUNE_MODE_CL : mode, c0), l0);
    restoreMemory();
    Outcome f = runTune(&station->works, load, faults, FINE, startFine, exchangeSeconds);
    restoreMemory();
    // The station's tuner as the band logic left it: the slot's memory
    // when there is one, else the default word.
    Outcome wd = runTune(&station->works, load, faults, WIDE, TUNE_WORD_DEFAULT, exchangeSeconds);
    restoreMemory();
    Outcome md = runTune(&station->works, load, faults, MODEL, TUNE_WORD_DEFAULT, exchangeSeconds);
    c.bestSwr = f.bestSwr = wd.bestSwr = md.bestSwr = best;
    c.hz = f.hz = wd.hz = md.hz = load.hz;
    complete.push_back(c);
    fine.push_back(f);
    wide.push_back(wd);
    model.push_back(md);
    fprintf(report,
            "%4d %8.3f %10.1f %10.1f %6.2f | %15.2f %7d %4.1f | %11.2f %7d %4.1f | %11.2f %7d %4.1f | %12.2f %7d %4.1f\n",
            i, load.hz / 1e6, load.ohms, load.reactance, best, c.finalSwr, c.samples, c.seconds, f.finalSwr, f.samples,
            f.seconds, wd.finalSwr, wd.samples, wd.seconds, md.finalSwr, md.samples, md.seconds);
    fflush(report);
  }
  {
    // Each load's own seed; the study's is shown.
    bench::Bridge shown;
    faults.seed = seed;
    shown.set(faults);
    fprintf(report, "\nbridge and tuner as built: %s\n", shown.describe().c_str());
  }
  fprintf(report, "exchange on the link: %.2f ms beside the pauses (link rate %.1f exchanges/s)\n", exchangeSeconds * 1e3,
         linkRate);
  summary(report, "complete", complete);
  summary(report, "fine", fine);
  summary(report, "wide", wide);
  summary(report, "model", model);
  // The goals of our searches, for each: near the best where a good match
  // exists, below 1.5 where it can be; and never much worse than the
  // complete procedure.
  goals(report, "complete", complete);
  goals(report, "wide", wide);
  goals(report, "model", model);
  for (const auto* v : {&wide, &model}) {
    int worse = 0, worseReachable = 0;
    for (size_t k = 0; k < v->size(); k++) {
      bool w = (*v)[k].finalSwr - complete[k].finalSwr > 0.05;
      worse += w;
      worseReachable += w && (*v)[k].bestSwr <= 3.0;
    }
    fprintf(report, "%-9s worse than complete by more than 0.05: %d loads (%d of them with a best <= 3.0)\n",
            v == &wide ? "wide" : "model", worse, worseReachable);
  }
  // The procedures, band by band.
  fprintf(report, "\nby band (loads whose best is 1.5 or less): within 0.1 of best / final <= 1.5\n");
  fprintf(report, "  band MHz    loads   complete          wide              model\n");
  for (const auto& band : bands) {
    int n = 0, near[3] = {}, below[3] = {};
    for (size_t k = 0; k < complete.size(); k++) {
      if (complete[k].hz < band[0] || complete[k].hz > band[1] || complete[k].bestSwr > 1.5) continue;
      n++;
      const Outcome* o[3] = {&complete[k], &wide[k], &model[k]};
      for (int j = 0; j < 3; j++) {
        near[j] += o[j]->finalSwr - o[j]->bestSwr <= 0.1;
        below[j] += o[j]->finalSwr <= 1.5;
      }
    }
    if (n > 0)
      fprintf(report, "  %6.2f    %5d   %5.1f / %5.1f %%   %5.1f / %5.1f %%   %5.1f / %5.1f %%\n", band[0] / 1e6, n,
              100.0 * near[0] / n, 100.0 * below[0] / n, 100.0 * near[1] / n, 100.0 * below[1] / n,
              100.0 * near[2] / n, 100.0 * below[2] / n);
  }
  plot(plotPath, complete, fine, wide, model);
  fprintf(report, "plot: %s\n", plotPath.c_str());
  fclose(report);
  setSysRoot("");
  // HFAMP_STUDY_KEEP keeps the root with the tunes' trace (var/log/hfamp.stderr).
  if (getenv("HFAMP_STUDY_KEEP") == nullptr)
    fs::remove_all(root);
  else
    fprintf(stderr, "root kept: %s\n", root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--study") == 0) return runStudy(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
