#include "tuner/WidePlan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <coroutine>
#include <map>
#include <tuple>
#include <vector>

namespace {

constexpr int STEP_MAX = 511;
constexpr int MODE_CL = 1;
constexpr int MODE_LC = 2;
// What a trip, a capped reading or no forward power tells: far away.
constexpr float NO_MATCH = 100.0f;
// With the target off, a reading this low ends the search; above the
// second, once its neighbours one step away along C and L are measured
// too (below it, none could gain much).
constexpr float MATCHED_OFF = 1.1f;
constexpr float POLISH_ABOVE = 1.05f;
// Grid points whose basins are followed down.
constexpr size_t DESCENTS = 3;
// A walk's next column that trips is searched along its length either way
// for the valley's floor: in these steps this far, twice as far apart
// beyond (a steep band's floor can fall most of the column in one C step).
constexpr int SCAN_STEP = 16;
constexpr int SCAN_REACH = 256;
// A walk's columns (or rows) a side at most: a capacitive load's valley in
// the CL network can run a hundred C steps at a slant of a few L.
constexpr int WALKS = 16;
// A bottom with C or L up to this is looked for in the other network too.
constexpr int CROSS_C = 4;
// The other network's descent from there starts with these C and L steps.
constexpr int CROSS_STEP_C = 32;
constexpr int CROSS_STEP_L = 8;
// The grid's passes: as it is, C gaps halved (after the C 0 line), L gaps
// halved, then the ladder.
constexpr int PASSES = 4;
// The ladder's steps: each C column this many times the one before (at
// least one step more), each L row this many times the one below, down to
// the lowest row.
constexpr double LADDER_C_RATIO = 1.8;
constexpr double LADDER_L_RATIO = 1.6;
constexpr double LADDER_L_MIN = 30.0;
// The C 0 line's L steps (its basin is some 18 steps wide even on 6 m).
constexpr int LINE_STEP = 16;
// The window of the valley's model, in windows either side of the centre.
constexpr double FIT_WINDOWS = 2.0;
// The coarse grid's values on the C and on the L axis.
constexpr int GRID_C = 8;
constexpr int GRID_L = 4;
constexpr uint32_t GRID_L_FINER_ABOVE_HZ = 30000000;

using Key = std::tuple<int, int, int>;

Key keyOf(const TunePoint& p) { return {p.mode, p.c, p.l}; }

using Task = PlanTask;
using Promise = PlanTask::promise_type;

struct Search {
  uint32_t hz = 0;
  bool haveStored = false;
  TunePoint stored{};
  std::map<Key, float> memo;
};

// co_await measure(s, p): the point's reading, from the memo when it was
// measured before, else asked of the link.
struct Measure {
  Search* search;
  TunePoint point;
  float known = 0;
  Promise* promise = nullptr;

  bool await_ready() {
    point.c = std::clamp(point.c, 0, STEP_MAX);
    point.l = std::clamp(point.l, 0, STEP_MAX);
    auto it = search->memo.find(keyOf(point));
    if (it == search->memo.end()) return false;
    known = it->second;
    return true;
  }
  void await_suspend(std::coroutine_handle<Promise> h) {
    promise = &h.promise();
    promise->asked = point;
  }
  float await_resume() const { return promise != nullptr ? promise->reply : known; }
};

Measure measure(Search& s, TunePoint p) { return Measure{&s, p}; }

// The grid's values on one axis: 0 .. 511, the denser at the small values
// the higher the frequency (an L network's parts shrink as 1/f). The LC
// network's C, across the load, is the most so (a small C already moves a
// high band's match far); the CL network's, across the 50 ohm side, less.
std::vector<int> gridValues(uint32_t hz, int n, int mode, bool capacitor) {
  double octaves = std::log2(std::max(hz / 1e6, 1.0));
  double power;
  if (capacitor && mode == MODE_LC)
    power = std::clamp(0.6 + 0.55 * octaves, 1.0, 3.4);
  else if (capacitor)
    power = std::clamp(0.6 + 0.2 * octaves, 1.0, 3.4);
  else
    power = std::clamp(0.85 + 0.2 * octaves, 1.0, 1.8);
  std::vector<int> v;
  for (int i = 0; i < n; i++) {
    int x = static_cast<int>(std::lround(STEP_MAX * std::pow(static_cast<double>(i) / (n - 1), power)));
    if (v.empty() || x > v.back()) v.push_back(x);
  }
  return v;
}

// The values with the midpoint of each gap wider than one step added.
std::vector<int> withMidpoints(const std::vector<int>& v) {
  std::vector<int> out;
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0 && v[i] - v[i - 1] > 1) out.push_back((v[i] + v[i - 1]) / 2);
    out.push_back(v[i]);
  }
  return out;
}

// The ladder's C columns, 1 .. 511, and its L rows, 511 down to the lowest
// row, ascending. Every other row (counted from 511) belongs to the even
// columns, the rows between them to the odd ones.
std::vector<int> ladderColumns() {
  std::vector<int> v;
  for (double c = 1; c < STEP_MAX; c = std::max(c + 1, c * LADDER_C_RATIO)) v.push_back(static_cast<int>(std::lround(c)));
  v.push_back(STEP_MAX);
  return v;
}

std::vector<int> ladderRows() {
  std::vector<int> v;
  for (double l = STEP_MAX; l >= LADDER_L_MIN; l /= std::sqrt(LADDER_L_RATIO)) v.push_back(static_cast<int>(std::lround(l)));
  std::reverse(v.begin(), v.end());
  return v;
}

// Half the gap to the next grid value on either side: where a descent
// from a grid point starts its steps.
int halfGap(const std::vector<int>& v, size_t i) {
  int gap = 1;
  if (i > 0) gap = std::max(gap, v[i] - v[i - 1]);
  if (i + 1 < v.size()) gap = std::max(gap, v[i + 1] - v[i]);
  return std::max(1, gap / 2);
}

struct Start {
  TunePoint point;
  float swr;
  int stepC, stepL;
};

// |G|^2 of a reading: 0 matched, towards 1 as the mismatch grows.
double reflection2(float swr) {
  double g = (swr - 1.0) / (swr + 1.0);
  return g * g;
}

// Least squares of a quadratic in (u, v) = (dC / rc, dL / rl) to |G|^2 of
// the readings within two windows of the centre (trips left out: they say
// only "far"). False with fewer than six points or a singular fit.
bool fitModel(const Search& s, const TunePoint& x, double rc, double rl, double q[6]) {
  double a[6][7] = {};
  int used = 0;
  for (const auto& [key, swr] : s.memo) {
    auto [mode, c, l] = key;
    if (mode != x.mode || swr >= NO_MATCH) continue;
    double u = (c - x.c) / rc, v = (l - x.l) / rl;
    if (std::abs(u) > FIT_WINDOWS || std::abs(v) > FIT_WINDOWS) continue;
    double g = reflection2(swr);
    double row[6] = {u * u, u * v, v * v, u, v, 1.0};
    for (int i = 0; i < 6; i++) {
      for (int j = 0; j < 6; j++) a[i][j] += row[i] * row[j];
      a[i][6] += row[i] * g;
    }
    used++;
  }
  if (used < 6) return false;
  for (int col = 0; col < 6; col++) {
    int pivot = col;
    for (int r = col + 1; r < 6; r++)
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    if (std::abs(a[pivot][col]) < 1e-12) return false;
    for (int k = 0; k < 7; k++) std::swap(a[col][k], a[pivot][k]);
    for (int r = 0; r < 6; r++) {
      if (r == col) continue;
      double f = a[r][col] / a[col][col];
      for (int k = col; k < 7; k++) a[r][k] -= f * a[col][k];
    }
  }
  for (int i = 0; i < 6; i++) q[i] = a[i][6] / a[i][i];
  return true;
}

// Where the model is lowest within the window (|u|, |v| <= 1), on a fine
// raster: a bowl's bottom, or the lowest edge of a slope or a saddle.
void modelLowest(const double q[6], double* bu, double* bv) {
  double best = 1e300;
  *bu = *bv = 0;
  for (int i = -8; i <= 8; i++)
    for (int j = -8; j <= 8; j++) {
      double u = i / 8.0, v = j / 8.0;
      double m = q[0] * u * u + q[1] * u * v + q[2] * v * v + q[3] * u + q[4] * v;
      if (m < best - 1e-12) {
        best = m;
        *bu = u;
        *bv = v;
      }
    }
}

bool inRange(const TunePoint& p) { return p.c >= 0 && p.c <= STEP_MAX && p.l >= 0 && p.l <= STEP_MAX; }

Task run(Search& s) {
  std::vector<Start> starts;
  if (s.haveStored) {
    float v = co_await measure(s, s.stored);
    // Memory is often of a neighbouring setting: a short descent.
    if (v < NO_MATCH) starts.push_back({s.stored, v, 8, 8});
  }
  // One grid per network, with its readings by C and L index.
  struct Net {
    int mode;
    std::vector<int> gc, gl;
    std::vector<float> r;
    float& at(size_t i, size_t j) { return r[i * gl.size() + j]; }
  };
  // Above 30 MHz an L step is a large reactance and the valleys are narrow in L.
  int glN = s.hz > GRID_L_FINER_ABOVE_HZ ? GRID_L + 1 : GRID_L;
  std::vector<Net> nets = {
      {MODE_LC, gridValues(s.hz, GRID_C, MODE_LC, true), gridValues(s.hz, glN, MODE_LC, false), {}},
      {MODE_CL, gridValues(s.hz, GRID_C, MODE_CL, true), gridValues(s.hz, glN, MODE_CL, false), {}}};
  // When every point of the grid trips or caps, its basins are narrower
  // than its gaps: the C 0 line is looked along, then the gaps are halved,
  // C first (the narrow axis of the high bands), then the ladder; only new
  // points cost a sample.
  for (int pass = 0; pass < PASSES; pass++) {
    if (pass == 1) {
      // With C at 0 both networks are one series L, and a reactive load's
      // series resonance lies on that line, with a basin there wider than
      // the grid's gaps: the line first, before halving them.
      TunePoint found{};
      float fFound = NO_MATCH;
      for (int l = 0; l <= STEP_MAX; l += LINE_STEP) {
        float v = co_await measure(s, {MODE_LC, 0, l});
        if (v < fFound) {
          fFound = v;
          found = {MODE_LC, 0, l};
        }
      }
      if (fFound < NO_MATCH) {
        starts.push_back({found, fFound, LINE_STEP, LINE_STEP / 2});
        break;
      }
      // The CL network's trip-free ground lies about the series resonance
      // of the load and its L, which that line crosses, or is wide enough
      // for the grid: the finer passes are the LC network's alone.
      nets.resize(1);
    }
    if (pass == 3) {
      // A load of low resistance and high inductive reactance leaves the LC
      // network a thin band free of trips: past the load's resonance in C, L
      // falls as C rises, narrow in C and some fifth of its L wide. It can
      // lie between the halved gaps at any frequency; a ladder of constant
      // ratios, its odd columns' rows between the even ones', meets it
      // wherever it runs.
      nets[0].gc = ladderColumns();
      nets[0].gl = ladderRows();
    }
    bool seen = false;
    for (Net& n : nets) {
      if (pass == 1) n.gc = withMidpoints(n.gc);
      if (pass == 2) n.gl = withMidpoints(n.gl);
      n.r.assign(n.gc.size() * n.gl.size(), NO_MATCH);
      for (size_t i = 0; i < n.gc.size(); i++)
        for (size_t jj = 0; jj < n.gl.size(); jj++) {
          // Along L up on even C rows and down on odd ones: the relays move
          // one step of the grid at a time.
          size_t j = (i % 2 == 0) ? jj : n.gl.size() - 1 - jj;
          if (pass == 3 && (i + n.gl.size() - 1 - j) % 2 != 0) continue;
          n.at(i, j) = co_await measure(s, {n.mode, n.gc[i], n.gl[j]});
          seen = seen || n.at(i, j) < NO_MATCH;
        }
    }
    if (seen) break;
  }
  // The grid's local minima, best first: one per basin.
  std::vector<Start> minima;
  for (Net& n : nets)
    for (size_t i = 0; i < n.gc.size(); i++)
      for (size_t j = 0; j < n.gl.size(); j++) {
        float v = n.at(i, j);
        if (v >= NO_MATCH) continue;
        bool lowest = true;
        for (int di = -1; di <= 1 && lowest; di++)
          for (int dj = -1; dj <= 1 && lowest; dj++) {
            long ii = static_cast<long>(i) + di, jn = static_cast<long>(j) + dj;
            if ((di == 0 && dj == 0) || ii < 0 || jn < 0 || ii >= static_cast<long>(n.gc.size()) ||
                jn >= static_cast<long>(n.gl.size()))
              continue;
            if (n.at(static_cast<size_t>(ii), static_cast<size_t>(jn)) < v) lowest = false;
          }
        if (lowest) minima.push_back({{n.mode, n.gc[i], n.gl[j]}, v, halfGap(n.gc, i), halfGap(n.gl, j)});
      }
  std::stable_sort(minima.begin(), minima.end(), [](const Start& a, const Start& b) { return a.swr < b.swr; });
  if (minima.size() > DESCENTS) minima.resize(DESCENTS);
  starts.insert(starts.end(), minima.begin(), minima.end());

  // From each start, a descent on a model of the valley: near a match
  // the reflection coefficient is close to linear in C and L, so |G|^2 is
  // close to a quadratic in the two. Fitted to the readings around the
  // centre, the model's lowest point within the window is where the next
  // sample goes (L and C move together, along the valley whatever its
  // slant); the window grows while the model leads well and shrinks when
  // it does not. At one step, the eight neighbours settle it.
  TunePoint bottom{};
  float fBottom = NO_MATCH;
  bool crossed = false;
  for (size_t k = 0; k < starts.size(); k++) {
    const Start st = starts[k];
    TunePoint x = st.point;
    float fx = st.swr;
    double rc = std::max(1, st.stepC), rl = std::max(1, st.stepL);
    for (int round = 0; round < 40; round++) {
      int ic = std::max(1, static_cast<int>(std::lround(rc))), il = std::max(1, static_cast<int>(std::lround(rl)));
      const int cross[5][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}};
      TunePoint bestNear = x;
      float fNear = fx;
      for (const auto& o : cross) {
        TunePoint z{x.mode, x.c + o[0] * ic, x.l + o[1] * il};
        if (!inRange(z)) continue;
        float fz = co_await measure(s, z);
        if (fz < fNear) {
          fNear = fz;
          bestNear = z;
        }
      }
      double q[6];
      TunePoint y = bestNear;
      float fy = fNear;
      if (fitModel(s, x, ic, il, q)) {
        double u, v;
        modelLowest(q, &u, &v);
        TunePoint z{x.mode, static_cast<int>(std::lround(x.c + u * ic)), static_cast<int>(std::lround(x.l + v * il))};
        if (inRange(z) && !(z.c == x.c && z.l == x.l)) {
          float fz = co_await measure(s, z);
          if (fz < fy) {
            fy = fz;
            y = z;
          }
        }
      }
      if (fy < fx) {
        bool edge = std::abs(y.c - x.c) >= ic || std::abs(y.l - x.l) >= il;
        x = y;
        fx = fy;
        if (edge) {
          rc = std::min(rc * 2, 128.0);
          rl = std::min(rl * 2, 128.0);
        }
        continue;
      }
      if (ic == 1 && il == 1) break;
      rc = std::max(1.0, rc / 2);
      rl = std::max(1.0, rl / 2);
    }
    // The bottom settled on the lattice.
    // The eight neighbours, until none is better.
    for (int round = 0; round < 6; round++) {
      TunePoint y = x;
      float fy = fx;
      for (int dc = -1; dc <= 1; dc++)
        for (int dl = -1; dl <= 1; dl++) {
          TunePoint z{x.mode, x.c + dc, x.l + dl};
          if ((dc == 0 && dl == 0) || !inRange(z)) continue;
          float fz = co_await measure(s, z);
          if (fz < fy) {
            fy = fz;
            y = z;
          }
        }
      if (!(fy < fx)) break;
      x = y;
      fx = fy;
    }
    // A valley narrower than one C step and slanted across it: the eight
    // neighbours all climb its walls. The best L of the next C column on
    // each side, by steps doubling then halving, walks along its floor.
    for (int side : {+1, -1, +2, -2}) {
      // side 1: the next C column, 2: the next L row.
      bool alongL = std::abs(side) == 1;
      int dc = side > 0 ? 1 : -1;
      for (int walk = 0; walk < WALKS; walk++) {
        TunePoint col = alongL ? TunePoint{x.mode, x.c + dc, x.l} : TunePoint{x.mode, x.c, x.l + dc};
        if (!inRange(col)) break;
        float fc = co_await measure(s, col);
        // The next column may trip where this one's floor is: its floor is
        // further along it, looked for either way.
        for (int d = SCAN_STEP; fc >= NO_MATCH && d <= STEP_MAX; d += d < SCAN_REACH ? SCAN_STEP : 2 * SCAN_STEP)
          for (int sign : {+1, -1}) {
            TunePoint z = alongL ? TunePoint{col.mode, col.c, x.l + sign * d} : TunePoint{col.mode, x.c + sign * d, col.l};
            if (!inRange(z) || fc < NO_MATCH) continue;
            float fz = co_await measure(s, z);
            if (fz < fc) {
              fc = fz;
              col = z;
            }
          }
        int dir = 0;
        for (int sign : {+1, -1}) {
          TunePoint z = alongL ? TunePoint{col.mode, col.c, col.l + sign} : TunePoint{col.mode, col.c + sign, col.l};
          if (!inRange(z)) continue;
          float fz = co_await measure(s, z);
          if (fz < fc) {
            fc = fz;
            col = z;
            dir = sign;
            break;
          }
        }
        int step = 2;
        while (dir != 0) {
          TunePoint z = alongL ? TunePoint{col.mode, col.c, col.l + dir * step} : TunePoint{col.mode, col.c + dir * step, col.l};
          if (!inRange(z)) break;
          float fz = co_await measure(s, z);
          if (!(fz < fc)) break;
          fc = fz;
          col = z;
          step *= 2;
        }
        for (step /= 2; step >= 1 && dir != 0; step /= 2)
          for (int sign : {+1, -1}) {
            TunePoint z = alongL ? TunePoint{col.mode, col.c, col.l + sign * step} : TunePoint{col.mode, col.c + sign * step, col.l};
            if (!inRange(z)) continue;
            float fz = co_await measure(s, z);
            if (fz < fc) {
              fc = fz;
              col = z;
              break;
            }
          }
        if (!(fc < fx)) break;
        x = col;
        fx = fc;
      }
    }
    if (fx < fBottom) {
      fBottom = fx;
      bottom = x;
    }
    // With C near 0 both networks are the same series L: the best bottom
    // there may be the edge of the other network's valley (a capacitive
    // load's match often lies in the CL network beyond it).
    if (k + 1 == starts.size() && !crossed && fBottom < NO_MATCH && (bottom.c <= CROSS_C || bottom.l <= CROSS_C)) {
      crossed = true;
      TunePoint other{bottom.mode == MODE_LC ? MODE_CL : MODE_LC, bottom.c, bottom.l};
      float fo = co_await measure(s, other);
      if (fo < NO_MATCH) starts.push_back({other, fo, CROSS_STEP_C, CROSS_STEP_L});
    }
  }
}

}  // namespace

struct WidePlan::State {
  Search search;
  Task task;
  // The last look round a match with the target off: the neighbours
  // still to measure, once they are chosen.
  bool polishing = false;
  std::vector<TunePoint> polishQueue;
  ~State() {
    if (task.handle) task.handle.destroy();
  }
};

WidePlan::WidePlan() = default;
WidePlan::~WidePlan() = default;

void WidePlan::start(uint32_t hz, const TunePoint* stored, float target) {
  state_.reset();
  auto st = std::make_unique<State>();
  st->search.hz = hz;
  if (stored != nullptr) {
    st->search.haveStored = true;
    st->search.stored = *stored;
  }
  st->task = run(st->search);
  state_ = std::move(st);
  target_ = target;
  best_ = {};
  bestSwr_ = 999.0f;
  measured_ = 0;
  asked_ = false;
}

bool WidePlan::matched() const {
  if (bestSwr_ <= 0.01f) return false;
  return target_ > 1.0f ? bestSwr_ < target_ : bestSwr_ <= MATCHED_OFF;
}

bool WidePlan::next(TunePoint* point) {
  if (!state_) return false;
  if (matched()) return polish(point);
  std::coroutine_handle<Promise> h = state_->task.handle;
  if (!asked_) {
    if (h.done()) return false;
    h.resume();
    if (h.done()) return false;
    asked_ = true;
    pending_ = h.promise().asked;
  }
  *point = pending_;
  return true;
}

// A target the operator set ends the search at once, and so does the
// slot's stored setting (a recall's own word). Any other match with the
// target off is a sample that dropped below 1.1 on the way down a steep
// valley, often a step off its floor: unless it is close to 1.0 already,
// its neighbours along C and L are measured, and the best of all ends it.
bool WidePlan::polish(TunePoint* point) {
  State& st = *state_;
  if (target_ > 1.0f || (measured_ == 1 && st.search.haveStored)) return false;
  if (asked_) {
    *point = pending_;
    return true;
  }
  if (!st.polishing) {
    if (bestSwr_ <= POLISH_ABOVE) return false;
    st.polishing = true;
    const int ring[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (const auto& o : ring) {
      TunePoint z{best_.mode, best_.c + o[0], best_.l + o[1]};
      if (inRange(z) && st.search.memo.count(keyOf(z)) == 0) st.polishQueue.push_back(z);
    }
  }
  if (st.polishQueue.empty()) return false;
  pending_ = st.polishQueue.back();
  st.polishQueue.pop_back();
  asked_ = true;
  *point = pending_;
  return true;
}

bool WidePlan::reading(float swr) {
  if (!state_ || !asked_) return false;
  // No forward power says nothing of the match: a very bad sample.
  float v = swr <= 0.01f ? NO_MATCH : std::min(swr, NO_MATCH);
  // The coroutine waits for it, unless the search is past it.
  if (!state_->polishing) state_->task.handle.promise().reply = v;
  state_->search.memo[keyOf(pending_)] = v;
  asked_ = false;
  measured_++;
  bool nearerRest = v >= NO_MATCH && bestSwr_ >= NO_MATCH && pending_.c + pending_.l < best_.c + best_.l;
  if (!(v < bestSwr_) && !nearerRest) return false;
  bestSwr_ = v;
  best_ = pending_;
  return true;
}
