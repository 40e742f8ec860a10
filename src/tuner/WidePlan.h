// The wide search's plan: which tuner setting to measure next, from the
// readings of the ones measured so far. It knows nothing of the link or
// of the station; the step machine (tuner/PlanSearch.h) sends each point
// it asks for and hands back the SWR read with it.
//
// The search: the slot's stored setting first (a match there ends it at
// once); then a coarse grid over C and L in both networks, its values
// spread by the frequency (the low bands need large C and L, where powers
// of two leave wide gaps; the high bands need small ones); where the whole
// grid trips, the C 0 line (one series L in either network, on which a
// reactive load's resonance lies), then the LC grid's gaps halved, then a
// ladder of constant ratios in C and L for the thin band a low-resistance
// inductive load leaves it. From the
// best few grid points of distinct basins, a descent on a quadratic model
// of |G|^2 that moves L and C together along the valley an L network's SWR
// has, the eight neighbours, and a walk along the valley one C column (or
// L row) at a time; a bottom on the shared C 0 or L 0 edge is looked for in
// the other network too. A trip is a very bad sample, never the end; where
// nothing but trips was read, the search ends on the tuner at rest.
#pragma once

#include <cstdint>
#include <memory>

#include "tuner/TunePlan.h"

class WidePlan : public TunePlan {
 public:
  WidePlan();
  ~WidePlan() override;
  WidePlan(const WidePlan&) = delete;
  WidePlan& operator=(const WidePlan&) = delete;

  // A new search at hz. stored: the slot's stored setting, or null.
  // target: the SWR that ends the search at once (0: off, then a reading
  // of 1.1 or less ends it, after a look at its neighbours unless it is
  // 1.05 or less or the stored setting's).
  void start(uint32_t hz, const TunePoint* stored, float target) override;
  // The point to measure next; false once the search is over.
  bool next(TunePoint* point) override;
  // The SWR read with the point next() gave: 100 for a protection trip,
  // 0 without forward power (which counts as a very bad sample). True
  // when that point is now the best.
  bool reading(float swr) override;

  // The best point measured and its SWR (999 before any). Among readings
  // that tell nothing (trips, caps, no forward power), the one nearest the
  // tuner at rest: none of them is known to be better than leaving the load
  // as it is.
  TunePoint best() const override { return best_; }
  float bestSwr() const override { return bestSwr_; }
  // True once the best reading meets the target.
  bool matched() const;
  // Points measured in this search.
  int measured() const override { return measured_; }

  // One search's coroutine and what it has measured; public only for
  // the definition's sake.
  struct State;

 private:
  bool polish(TunePoint* point);

  std::unique_ptr<State> state_;
  float target_ = 0;
  // A point asked for, its reading still to come.
  bool asked_ = false;
  TunePoint pending_{};
  TunePoint best_{};
  float bestSwr_ = 999.0f;
  int measured_ = 0;
};
