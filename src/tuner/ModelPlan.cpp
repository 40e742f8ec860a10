#include "tuner/ModelPlan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <tuple>
#include <vector>

#include "tuner/LNetwork.h"

namespace {

constexpr int STEP_MAX = 511;
constexpr float NO_MATCH = 100.0f;
// A reading at or above this (a trip is 100, a capped one too) tells only
// that the match is far: the fit asks the model for at least HIGH_SWR there.
constexpr float INFORMATIVE_BELOW = 50.0f;
constexpr double HIGH_SWR = 8.0;
// With the target off, a confirmed reading this low ends the search.
constexpr float MATCHED_OFF = 1.05f;
// A reading without forward power is read again this many times.
constexpr int ZERO_REREADS = 2;
// Samples the plan takes at most (the time-out may end it sooner).
constexpr int MAX_SAMPLES = 90;
// Two readings agree within this much |G|, plus this share of it.
constexpr double AGREE_GAMMA = 0.015;
constexpr double AGREE_SHARE = 0.08;
// A reading the model foretold: within this much |G|, plus this share.
constexpr double FORETOLD_GAMMA = 0.008;
constexpr double FORETOLD_SHARE = 0.03;
// The fit: how far a reading may be from the model (|G|), the stray
// capacitance it expects (F), and the readings it needs before it fits one.
constexpr double SIGMA_GAMMA = 0.01;
constexpr double SIGMA_SHARE = 0.05;
constexpr double SIGMA_HIGH = 0.05;
constexpr double STRAY_PRIOR = 10e-12;
constexpr size_t STRAY_AFTER = 3;
// The load's grid for the first guess: ln R and asinh(X / 50).
constexpr int GRID_U = 44;
constexpr int GRID_V = 80;
constexpr double R_MIN = 1.0, R_MAX = 3000.0, X_MAX = 5000.0;
constexpr int FIT_STARTS = 4;
constexpr double GRID_STRAYS[] = {0.0, 8e-12, 16e-12};
// The two probes beside the first reading that tells a value: this much
// more series reactance, and this much more shunt susceptance (x 50 ohm).
constexpr double PROBE_OHMS = 40.0;
constexpr double PROBE_SIEMENS = 0.8 / LNET_Z0;
// The model's word is taken once this many settings have told values;
// where it foretells no match better than this, only once the other
// network's best (by the model) has been read too.
constexpr size_t TRUSTED_POINTS = 3;
constexpr double TRUSTED_MATCH_SWR = 1.15;
// The covering setting: the grid of loads it counts over, the matches of
// how many of those still possible it is chosen among, and how many of
// them it counts at most.
constexpr int COVER_U = 64;
constexpr int COVER_V = 240;
constexpr int COVER_POOL = 60;
constexpr size_t COVER_COUNTED = 3000;
constexpr double COVER_MIN_SHARE = 0.005;
constexpr double COVER_SLACK = 0.06;
constexpr double COVER_SLACK_SHARE = 0.15;

using Key = std::tuple<int, int, int>;
Key keyOf(const TunePoint& p) { return {p.mode, p.c, p.l}; }

struct Obs {
  TunePoint p;
  double gamma;  // read |G| (for a high reading: none)
  bool high;
};

// The load (ln R, asinh(X / 50)) and the stray capacitance across the bank.
struct Model {
  double u = 0, v = 0, stray = 0;
};

std::complex<double> loadOf(const Model& m) { return {std::exp(m.u), LNET_Z0 * std::sinh(m.v)}; }

double predictGamma(const Model& m, const TunePoint& p, double hz) {
  LNetworkParts parts = LNetworkSteps(p.c, p.l);
  parts.farads += std::abs(m.stray);
  return LNetworkReflection(LNetworkInput(p.mode, parts, loadOf(m), hz));
}

const double HIGH_GAMMA = LNetworkGamma(HIGH_SWR);

double misfit(const Model& m, const std::vector<Obs>& obs, double hz) {
  double sum = 0;
  for (const Obs& o : obs) {
    double g = predictGamma(m, o.p, hz);
    double r;
    if (o.high) {
      if (g >= HIGH_GAMMA) continue;
      r = (HIGH_GAMMA - g) / SIGMA_HIGH;
    } else {
      r = (g - o.gamma) / (SIGMA_GAMMA + SIGMA_SHARE * o.gamma);
    }
    // Robust: a false reading costs little more than a poor one.
    sum += std::log1p(r * r);
  }
  double s = m.stray / STRAY_PRIOR;
  return sum + s * s;
}

// Nelder-Mead over the model's first n parameters.
Model simplexOnce(Model start, int n, const std::vector<Obs>& obs, double hz, double shrink) {
  auto get = [](const Model& m, int i) { return i == 0 ? m.u : i == 1 ? m.v : m.stray; };
  auto put = [](Model& m, int i, double x) { (i == 0 ? m.u : i == 1 ? m.v : m.stray) = x; };
  const double scale[3] = {0.3 * shrink, 0.3 * shrink, 4e-12 * shrink};
  std::array<Model, 4> pts;
  std::array<double, 4> f;
  pts[0] = start;
  for (int i = 0; i < n; i++) {
    pts[i + 1] = start;
    put(pts[i + 1], i, get(start, i) + scale[i]);
  }
  for (int i = 0; i <= n; i++) f[i] = misfit(pts[i], obs, hz);
  for (int iter = 0; iter < 200; iter++) {
    // Best first, worst last.
    for (int i = 1; i <= n; i++)
      for (int k = i; k > 0 && f[k] < f[k - 1]; k--) {
        std::swap(f[k], f[k - 1]);
        std::swap(pts[k], pts[k - 1]);
      }
    if (f[n] - f[0] < 1e-7) break;
    Model centre;
    for (int i = 0; i < n; i++) {
      double c = 0;
      for (int k = 0; k < n; k++) c += get(pts[k], i);
      put(centre, i, c / n);
    }
    auto along = [&](double t) {
      Model m = centre;
      for (int i = 0; i < n; i++) put(m, i, get(centre, i) + t * (get(pts[n], i) - get(centre, i)));
      return m;
    };
    Model r = along(-1.0);
    double fr = misfit(r, obs, hz);
    if (fr < f[0]) {
      Model e = along(-2.0);
      double fe = misfit(e, obs, hz);
      if (fe < fr) {
        pts[n] = e;
        f[n] = fe;
      } else {
        pts[n] = r;
        f[n] = fr;
      }
    } else if (fr < f[n - 1]) {
      pts[n] = r;
      f[n] = fr;
    } else {
      Model c = along(0.5);
      double fc = misfit(c, obs, hz);
      if (fc < f[n]) {
        pts[n] = c;
        f[n] = fc;
      } else {
        for (int k = 1; k <= n; k++) {
          for (int i = 0; i < n; i++) put(pts[k], i, get(pts[0], i) + 0.5 * (get(pts[k], i) - get(pts[0], i)));
          f[k] = misfit(pts[k], obs, hz);
        }
      }
    }
  }
  int best = 0;
  for (int i = 1; i <= n; i++)
    if (f[i] < f[best]) best = i;
  return pts[best];
}

// Restarted with smaller simplices: one run can stall on a narrow valley.
Model simplex(Model start, int n, const std::vector<Obs>& obs, double hz) {
  for (double shrink : {1.0, 0.3, 0.1}) start = simplexOnce(start, n, obs, hz, shrink);
  return start;
}

// A grid of loads; neighbours take the stray capacitances in turn, so
// that a tuner with strays across its bank is among the guesses.
std::vector<Model> loadGrid(int nu, int nv) {
  std::vector<Model> grid;
  double u0 = std::log(R_MIN), u1 = std::log(R_MAX), v1 = std::asinh(X_MAX / LNET_Z0);
  for (int i = 0; i < nu; i++)
    for (int j = 0; j < nv; j++)
      grid.push_back({u0 + (u1 - u0) * i / (nu - 1), -v1 + 2 * v1 * j / (nv - 1),
                      GRID_STRAYS[static_cast<size_t>(i + j) % std::size(GRID_STRAYS)]});
  return grid;
}

// The fit's first guesses.
const std::vector<Model>& grid() {
  static const std::vector<Model> g = loadGrid(GRID_U, GRID_V);
  return g;
}

// The loads the covering setting is counted over: finer, as a load of low
// resistance and high reactance reads below a trip only very near its match.
const std::vector<Model>& coverGrid() {
  static const std::vector<Model> g = loadGrid(COVER_U, COVER_V);
  return g;
}

bool inRange(const TunePoint& p) { return p.c >= 0 && p.c <= STEP_MAX && p.l >= 0 && p.l <= STEP_MAX; }

struct Pick {
  TunePoint p;
  double gamma = 1;
};

// The analytic match of the model's load in one network, rounded.
bool matchOf(const Model& m, int mode, double hz, TunePoint* out) {
  double c, l;
  if (!LNetworkMatch(mode, loadOf(m), hz, &c, &l)) return false;
  c -= std::abs(m.stray) / LNET_FARADS_PER_STEP;
  *out = {mode, static_cast<int>(std::lround(std::clamp(c, 0.0, double(STEP_MAX)))),
          static_cast<int>(std::lround(std::clamp(l, 0.0, double(STEP_MAX))))};
  return true;
}

// The setting the model reads lowest, over the whole lattice. For each
// step of the part nearer the load, the other part's best step is the one
// that cancels what is left of the reactance (CL: the shunt C cancels the
// susceptance of the load and its series L; LC: the series L cancels the
// reactance of the load across its shunt C), as |G| only grows with it:
// the step either side of that value, within the bank.
Pick bestSetting(const Model& m, double hz, int onlyMode = 0) {
  Pick best;
  const std::complex<double> load = loadOf(m);
  const double w = 2 * M_PI * hz;
  auto consider = [&](const TunePoint& p) {
    if (!inRange(p) || (onlyMode != 0 && p.mode != onlyMode)) return;
    double g = predictGamma(m, p, hz);
    if (g < best.gamma) best = {p, g};
  };
  for (int k = 0; k <= STEP_MAX; k++) {
    // CL: L = k; the C that cancels the susceptance of load + jwL.
    std::complex<double> y = 1.0 / (load + std::complex<double>(0, w * k * LNET_HENRIES_PER_STEP));
    double c = (-y.imag() / w - std::abs(m.stray)) / LNET_FARADS_PER_STEP;
    double cc = std::clamp(c, 0.0, double(STEP_MAX));
    consider({LNET_MODE_CL, static_cast<int>(std::floor(cc)), k});
    consider({LNET_MODE_CL, static_cast<int>(std::ceil(cc)), k});
    // LC: C = k; the L that cancels the reactance of the load across it.
    std::complex<double> z = 1.0 / (1.0 / load + std::complex<double>(0, w * (k * LNET_FARADS_PER_STEP + std::abs(m.stray))));
    double l = std::clamp(-z.imag() / w / LNET_HENRIES_PER_STEP, 0.0, double(STEP_MAX));
    consider({LNET_MODE_LC, k, static_cast<int>(std::floor(l))});
    consider({LNET_MODE_LC, k, static_cast<int>(std::ceil(l))});
  }
  return best;
}

double agreeWithin(double a, double b) { return AGREE_GAMMA + AGREE_SHARE * std::max(a, b); }

using Promise = PlanTask::promise_type;

// co_await ask(p): the SWR read at p.
struct Ask {
  TunePoint point;
  Promise* promise = nullptr;
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<Promise> h) {
    promise = &h.promise();
    promise->asked = point;
  }
  float await_resume() const { return promise->reply; }
};

}  // namespace

struct ModelPlan::State {
  double hz = 0;
  float target = 0;
  bool haveStored = false;
  TunePoint stored{};
  std::vector<Obs> obs;
  std::map<Key, int> reads;
  int measured = 0;
  bool bestChanged = false;
  bool haveBest = false;
  TunePoint best{};
  float bestSwr = 999.0f;
  // Nearest the tuner at rest of the points that read high.
  bool haveHigh = false;
  TunePoint high{};
  Model fitted{};
  bool haveFit = false;
  // The covering grid's loads still possible, and the readings they have
  // been filtered by.
  bool possibleSet = false;
  std::vector<size_t> possible;
  size_t filtered = 0;
  PlanTask task{};
  bool asked = false;
  TunePoint pending{};

  ~State() {
    if (task.handle) task.handle.destroy();
  }

  bool informative() const { return valuePoints() > 0; }

  // Settings that have told a value (not only high).
  size_t valuePoints() const {
    std::vector<Key> seen;
    for (const Obs& o : obs)
      if (!o.high && std::find(seen.begin(), seen.end(), keyOf(o.p)) == seen.end()) seen.push_back(keyOf(o.p));
    return seen.size();
  }

  // Whether the readings at a point agree with what the model says of it
  // (a trip with a mismatch, a value within what noise makes of it).
  bool readAs(const Pick& pick) const {
    for (const Obs& o : obs) {
      if (keyOf(o.p) != keyOf(pick.p)) continue;
      if (o.high ? pick.gamma >= HIGH_GAMMA : std::abs(o.gamma - pick.gamma) <= agreeWithin(o.gamma, pick.gamma)) return true;
    }
    return false;
  }

  // The first setting that told a value.
  TunePoint firstValue() const {
    for (const Obs& o : obs)
      if (!o.high) return o.p;
    return {};
  }

  // The probes beside p: more series L, and more shunt C (the other way
  // where the bank ends).
  std::vector<TunePoint> probes(const TunePoint& p) const {
    double w = 2 * M_PI * hz;
    int dl = std::max(1, static_cast<int>(std::lround(PROBE_OHMS / (w * LNET_HENRIES_PER_STEP))));
    int dc = std::max(1, static_cast<int>(std::lround(PROBE_SIEMENS / (w * LNET_FARADS_PER_STEP))));
    TunePoint a{p.mode, p.c, p.l + dl}, b{p.mode, p.c + dc, p.l};
    if (a.l > STEP_MAX) a.l = std::max(0, p.l - dl);
    if (b.c > STEP_MAX) b.c = std::max(0, p.c - dc);
    return {a, b};
  }

  bool ended() const {
    if (!haveBest) return false;
    return target > 1.0f ? bestSwr < target : bestSwr <= MATCHED_OFF;
  }

  Model fit() {
    std::vector<std::pair<double, Model>> ranked;
    for (const Model& g : grid()) ranked.push_back({misfit(g, obs, hz), g});
    size_t keep = std::min<size_t>(FIT_STARTS, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<long>(keep), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Model> starts;
    for (size_t i = 0; i < keep; i++) starts.push_back(ranked[i].second);
    if (haveFit) starts.push_back(fitted);
    size_t good = 0;
    for (const Obs& o : obs) good += !o.high;
    Model best = starts[0];
    double fBest = 1e300;
    for (const Model& s : starts) {
      Model m = simplex(s, 2, obs, hz);
      if (good >= STRAY_AFTER) m = simplex(m, 3, obs, hz);
      double f = misfit(m, obs, hz);
      if (f < fBest) {
        fBest = f;
        best = m;
      }
    }
    fitted = best;
    haveFit = true;
    return best;
  }

  // The unmeasured setting that would read below a trip for the most loads
  // still possible.
  bool covering(TunePoint* out) {
    const std::vector<Model>& all = coverGrid();
    if (!possibleSet) {
      possibleSet = true;
      possible.clear();
      for (size_t i = 0; i < all.size(); i++) possible.push_back(i);
    }
    // The loads that read high wherever a reading did, and near each value
    // read; where none is left (a reading the model cannot explain), every
    // load again.
    std::vector<size_t> left;
    for (size_t i : possible) {
      bool high = true;
      for (size_t k = filtered; k < obs.size() && high; k++) {
        double g = predictGamma(all[i], obs[k].p, hz);
        // A value within what strays and noise can make of it.
        high = obs[k].high ? g >= 0.97 * HIGH_GAMMA : std::abs(g - obs[k].gamma) <= COVER_SLACK + COVER_SLACK_SHARE * obs[k].gamma;
      }
      if (high) left.push_back(i);
    }
    filtered = obs.size();
    if (left.empty())
      for (size_t i = 0; i < all.size(); i++) left.push_back(i);
    possible = left;
    std::vector<TunePoint> pool;
    if (reads.count(keyOf({LNET_MODE_CL, 0, 0})) == 0) pool.push_back({LNET_MODE_CL, 0, 0});
    size_t every = std::max<size_t>(1, possible.size() / COVER_POOL);
    for (size_t i = 0; i < possible.size(); i += every)
      for (int mode : {LNET_MODE_CL, LNET_MODE_LC}) {
        TunePoint p;
        if (matchOf(all[possible[i]], mode, hz, &p) && reads.count(keyOf(p)) == 0) pool.push_back(p);
      }
    size_t countEvery = std::max<size_t>(1, possible.size() / COVER_COUNTED);
    int bestCount = -1;
    for (const TunePoint& p : pool) {
      int count = 0;
      for (size_t i = 0; i < possible.size(); i += countEvery) count += predictGamma(all[possible[i]], p, hz) < HIGH_GAMMA;
      if (count > bestCount) {
        bestCount = count;
        *out = p;
      }
    }
    // Where the best setting would tell on so few of the loads still
    // possible, they are loads this tuner cannot match: the search ends.
    size_t counted = (possible.size() + countEvery - 1) / countEvery;
    return bestCount > 0 && static_cast<double>(bestCount) >= COVER_MIN_SHARE * static_cast<double>(counted);
  }

  void record(const TunePoint& p, float swr) {
    if (swr >= INFORMATIVE_BELOW) {
      obs.push_back({p, 1.0, true});
      if (!haveHigh || p.c + p.l < high.c + high.l) {
        haveHigh = true;
        high = p;
      }
    } else {
      obs.push_back({p, LNetworkGamma(swr), false});
    }
  }
};

namespace {

Ask ask(ModelPlan::State& s, const TunePoint& p) {
  s.reads[keyOf(p)]++;
  return Ask{p};
}

// The search itself. Each reading: again while there is no forward power
// (left out after that); one that would be the best is read again, and a
// third time when the two disagree.
PlanTask run(ModelPlan::State& s) {
  auto budget = [&s] { return s.measured < MAX_SAMPLES; };
  auto foretells = [](double gamma, double foretold) {
    return foretold >= 0 && std::abs(gamma - foretold) <= FORETOLD_GAMMA + FORETOLD_SHARE * gamma;
  };
  bool first = s.haveStored;
  bool probed = false;
  bool crossChecked = false;
  // The search is over: the model foretold the best, and the other
  // network's best by the model read no better.
  bool trusted = false;
  bool haveCross = false;
  bool lastHigh = false;
  TunePoint cross{};
  std::vector<TunePoint> pending;
  // The lowest reading not yet read again: it is confirmed where it could
  // end the search, else at the end (a re-read costs a sample).
  struct {
    bool have = false;
    TunePoint p{};
    float swr = 999.0f;
    double foretold = -1;
  } candidate;
  for (;;) {
    TunePoint p;
    double foretold = -1;
    bool chosen = false;
    bool lastLook = false;
    if (budget() && !s.ended() && !trusted) {
      chosen = true;
      if (first) {
        p = s.stored;
        first = false;
      } else if (!s.informative() || (lastHigh && probed && pending.empty() && s.valuePoints() < TRUSTED_POINTS)) {
        // Nothing but trips, or too few values to fit and the model's
        // setting tripped: the setting that would tell the most.
        chosen = s.covering(&p);
      } else if (!probed) {
        // One reading leaves a curve of loads: two probes beside it fix one.
        probed = true;
        for (const TunePoint& q : s.probes(s.firstValue()))
          if (s.reads.count(keyOf(q)) == 0) pending.push_back(q);
        continue;
      } else if (!pending.empty()) {
        p = pending.back();
        pending.pop_back();
      } else {
        Pick pick = bestSetting(s.fit(), s.hz);
        if (s.reads.count(keyOf(pick.p)) == 0 || (s.reads[keyOf(pick.p)] == 1 && !s.readAs(pick))) {
          // Unread, or read once far from what the model now says of it
          // (a false reading there would hide the match): read.
          p = pick.p;
          if (s.valuePoints() >= TRUSTED_POINTS) foretold = pick.gamma;
        } else {
          // The model's best is read: the neighbours of the lowest reading,
          // along C and L first, then along the valley's slant.
          bool low = candidate.have && candidate.swr < s.bestSwr;
          const TunePoint& b = low ? candidate.p : s.haveBest ? s.best : pick.p;
          const int ring[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, -1}};
          chosen = false;
          for (const auto& o : ring) {
            TunePoint z{b.mode, b.c + o[0], b.l + o[1]};
            if (inRange(z) && s.reads.count(keyOf(z)) == 0) {
              p = z;
              chosen = true;
              break;
            }
          }
        }
      }
    }
    if (!chosen) {
      // The last look: the lowest reading is read again before the end.
      if (!candidate.have || !(candidate.swr < s.bestSwr)) break;
      p = candidate.p;
      foretold = candidate.foretold;
      lastLook = true;
      candidate.have = false;
    }
    // One reading, again while it has no forward power.
    float v = 0;
    for (int t = 0; t <= ZERO_REREADS && v <= 0.01f; t++) v = co_await ask(s, p);
    if (v <= 0.01f) continue;
    s.record(p, v);
    lastHigh = v >= INFORMATIVE_BELOW;
    if (haveCross && keyOf(p) == keyOf(cross)) {
      haveCross = false;
      if (!(v < s.bestSwr) && !(candidate.have && candidate.swr < s.bestSwr)) trusted = true;
    }
    if (v >= INFORMATIVE_BELOW || v >= s.bestSwr) continue;
    double g1 = LNetworkGamma(v);
    bool ends = s.target > 1.0f ? v < s.target : v <= MATCHED_OFF;
    if (!lastLook && !ends && !foretells(g1, foretold)) {
      if (!candidate.have || v < candidate.swr) candidate = {true, p, v, foretold};
      continue;
    }
    // It would be the best: read again; two that disagree get a third.
    float v2 = co_await ask(s, p);
    if (v2 > 0.01f) s.record(p, v2);
    double g2 = v2 > 0.01f ? LNetworkGamma(v2) : 2.0;
    double confirmed;
    if (std::abs(g1 - g2) <= agreeWithin(g1, g2)) {
      confirmed = (g1 + g2) / 2;
    } else {
      float v3 = co_await ask(s, p);
      if (v3 <= 0.01f) continue;
      s.record(p, v3);
      double g3 = LNetworkGamma(v3);
      std::array<double, 3> g = {g1, g2 > 1.0 ? g3 : g2, g3};
      std::sort(g.begin(), g.end());
      confirmed = g[1];
      if (confirmed >= HIGH_GAMMA) continue;
    }
    if (candidate.have && keyOf(candidate.p) == keyOf(p)) candidate.have = false;
    auto c = static_cast<float>(LNetworkSwr(confirmed));
    if (!(c < s.bestSwr)) continue;
    s.bestSwr = c;
    s.best = p;
    s.haveBest = true;
    s.bestChanged = true;
    // The model foretold this reading: its best is the tuner's, unless a
    // lower one was read elsewhere. Where it foretells no good match, a fit
    // that is wrong could say the same: the other network's best by the
    // model is read first.
    if (!foretells(confirmed, foretold) || (candidate.have && candidate.swr < c)) continue;
    if (foretold <= LNetworkGamma(TRUSTED_MATCH_SWR) || crossChecked) {
      trusted = true;
      continue;
    }
    crossChecked = true;
    Pick other = bestSetting(s.fit(), s.hz, p.mode == LNET_MODE_CL ? LNET_MODE_LC : LNET_MODE_CL);
    if (s.reads.count(keyOf(other.p)) == 0) {
      pending.push_back(other.p);
      cross = other.p;
      haveCross = true;
    } else {
      trusted = true;
    }
  }
}

}  // namespace

ModelPlan::ModelPlan() = default;
ModelPlan::~ModelPlan() = default;

void ModelPlan::start(uint32_t hz, const TunePoint* stored, float target) {
  state_.reset();
  auto st = std::make_unique<State>();
  st->hz = hz;
  st->target = target;
  if (stored != nullptr) {
    st->haveStored = true;
    st->stored = *stored;
  }
  st->task = run(*st);
  state_ = std::move(st);
}

bool ModelPlan::next(TunePoint* point) {
  if (!state_) return false;
  State& s = *state_;
  std::coroutine_handle<Promise> h = s.task.handle;
  if (!s.asked) {
    if (h.done()) return false;
    h.resume();
    if (h.done()) return false;
    s.asked = true;
    s.pending = h.promise().asked;
  }
  *point = s.pending;
  return true;
}

bool ModelPlan::reading(float swr) {
  if (!state_ || !state_->asked) return false;
  State& s = *state_;
  s.task.handle.promise().reply = swr;
  s.asked = false;
  s.measured++;
  s.bestChanged = false;
  // The coroutine takes the reading in when next() resumes it; what it
  // confirms shows after that, so the change is looked at here, once the
  // coroutine has run on to its next question.
  TunePoint p;
  next(&p);
  return s.bestChanged;
}

TunePoint ModelPlan::best() const {
  if (!state_) return {};
  if (state_->haveBest) return state_->best;
  if (state_->haveHigh) return state_->high;
  return {LNET_MODE_CL, 0, 0};
}

float ModelPlan::bestSwr() const {
  if (!state_) return 999.0f;
  if (state_->haveBest) return state_->bestSwr;
  return state_->haveHigh ? NO_MATCH : 999.0f;
}

int ModelPlan::measured() const { return state_ ? state_->measured : 0; }
