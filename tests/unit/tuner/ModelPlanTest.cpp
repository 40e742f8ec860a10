// The model search's plan on its own, readings in and settings out,
// against the bench's amplifier model and its bridge as built: where it
// ends against the best any word gives, what it costs, and that a false
// reading, a trip or a reading without forward power never becomes its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "AmpModel.h"
#include "Bridge.h"
#include "amp/Measure.h"
#include "tuner/ModelPlan.h"

namespace {

// The PA's own protection on the bench trips about here at the tuning drive.
constexpr double TRIP_SWR = 24.0;
constexpr double FORWARD_W = 10.0;
constexpr double LEAK = 0.007;

bench::TunerNetwork networkOf(const TunePoint& p) {
  bench::TunerNetwork n;
  n.mode = p.mode == 1 ? bench::TunerNetwork::CL : bench::TunerNetwork::LC;
  n.c = p.c;
  n.l = p.l;
  return n;
}

double trueSwr(const TunePoint& p, std::complex<double> load, double hz, const bench::Bridge& built) {
  return bench::swrOf(networkOf(p).input(load, hz, built));
}

// The best any setting gives on the tuner as built.
double bestAnyWord(std::complex<double> load, double hz, const bench::Bridge& built) {
  double best = bench::swrOf(load);
  for (int mode : {1, 2})
    for (int c = 0; c < 512; c++)
      for (int l = 0; l < 512; l++) best = std::min(best, trueSwr({mode, c, l}, load, hz, built));
  return best;
}

struct PlanRun {
  TunePoint end;
  float endSwr = 0;  // as the plan has it
  double trueEnd = 0;
  int samples = 0;
};

// The plan against the load, each reading as the controller computes it
// from the meters, which read through the bridge; a trip reads 100.
PlanRun tune(double hz, std::complex<double> load, bench::Bridge& built, const TunePoint* stored = nullptr,
         float target = 0) {
  ModelPlan plan;
  plan.start(static_cast<uint32_t>(hz), stored, target);
  TunePoint p;
  PlanRun r;
  while (plan.next(&p) && r.samples < 500) {
    double s = trueSwr(p, load, hz, built);
    double g = (s - 1) / (s + 1);
    double fwd = FORWARD_W, refl = g * g * FORWARD_W;
    built.read(&fwd, &refl, LEAK);
    float reading = s > TRIP_SWR ? 100.0f : CalcolaSWR(static_cast<float>(fwd), static_cast<float>(refl - LEAK * fwd));
    plan.reading(reading);
    r.samples++;
  }
  r.end = plan.best();
  r.endSwr = plan.bestSwr();
  r.trueEnd = trueSwr(r.end, load, hz, built);
  return r;
}

}  // namespace

TEST(ModelPlan, EndsNearTheBestAnyWordGivesInAHandfulOfSamples) {
  struct {
    const char* name;
    double hz, r, x;
    bench::BridgeFaults faults;
    int maxSamples;
  } cases[] = {
      {"20 m, capacitive, ideal", 14.2e6, 154.7, -292.1, {}, 20},
      {"160 m, low resistance", 1.85e6, 12.0, 40.0, {}, 20},
      {"80 m, high resistance, inductive", 3.6e6, 767.0, 300.0, {}, 20},
      {"6 m, inductive", 50.9e6, 30.0, 120.0, {}, 30},
      {"10 m, noise 5 %", 28.5e6, 80.0, -150.0, {0.05}, 40},
      {"40 m, a false reading in ten", 7.1e6, 25.0, 90.0, {0, 0.1}, 60},
      {"15 m, 15 pF stray across the bank", 21.2e6, 200.0, -400.0, {0, 0, 15}, 60},
      {"17 m, strays, tolerance and loss", 18.1e6, 60.0, 250.0, {0.02, 0, 10, 30, 0.05, 150}, 60},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    bench::Bridge built;
    built.set(k.faults);
    double best = bestAnyWord({k.r, k.x}, k.hz, built);
    PlanRun run = tune(k.hz, {k.r, k.x}, built);
    EXPECT_LE(run.trueEnd, best + 0.1) << "best " << best;
    EXPECT_LE(run.samples, k.maxSamples);
    // It ends on what it read (confirmed), not on a number of its own.
    EXPECT_NEAR(run.endSwr, run.trueEnd, 0.05 + 0.05 * run.trueEnd);
  }
}

// False readings of each kind (a third of the SWR, three times it, both
// meters 0) one in twenty: a reading becomes the best only once read
// again, so none is the end.
TEST(ModelPlan, AFalseLowReadingIsNeverTheEnd) {
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE(seed);
    bench::BridgeFaults f;
    f.glitch = 0.05;
    f.seed = seed;
    bench::Bridge built;
    built.set(f);
    PlanRun run = tune(14.2e6, {154.7, -292.1}, built);
    EXPECT_LE(run.trueEnd, 1.2) << run.samples << " samples, ended on " << run.endSwr;
    EXPECT_NEAR(run.endSwr, run.trueEnd, 0.1);
  }
}

// Where a target is set, a confirmed reading below it ends the search;
// a stored setting is the first point asked for.
TEST(ModelPlan, TheStoredSettingFirstAndTheTargetEndsIt) {
  bench::Bridge built;
  TunePoint stored{2, 40, 150};
  ModelPlan plan;
  plan.start(14200000, &stored, 2.5f);
  TunePoint p;
  ASSERT_TRUE(plan.next(&p));
  EXPECT_EQ(p.mode, 2);
  EXPECT_EQ(p.c, 40);
  EXPECT_EQ(p.l, 150);
  PlanRun run = tune(14.2e6, {154.7, -292.1}, built, &stored, 2.5f);
  EXPECT_LT(run.endSwr, 2.5f);
  EXPECT_LE(run.samples, 12);
}

// Nothing but trips and readings without forward power: it ends on the
// tripping setting nearest the tuner at rest, with 100, never on a
// setting that read 0.
TEST(ModelPlan, NothingButTripsAndDropoutsEndsNearestRest) {
  ModelPlan plan;
  plan.start(14200000, nullptr, 0);
  TunePoint p;
  int n = 0, nearest = 1 << 20;
  while (plan.next(&p) && n < 500) {
    bool dropout = n++ % 3 == 0;
    if (!dropout) nearest = std::min(nearest, p.c + p.l);
    plan.reading(dropout ? 0.0f : 100.0f);
  }
  EXPECT_LT(n, 500);
  EXPECT_FLOAT_EQ(plan.bestSwr(), 100.0f);
  EXPECT_EQ(plan.best().c + plan.best().l, nearest);
}
