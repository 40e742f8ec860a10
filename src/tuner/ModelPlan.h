// The model search's plan: the tuner's L network is known physics
// (tuner/LNetwork.h), so a handful of readings tell the load. Each reading
// of |G| at a setting is fitted, with the others, to the load's resistance
// and reactance (and, once there are enough, a stray capacitance across
// the bank); the setting that matches the fitted load is computed and
// measured, and the fit is made again with that reading. Where the model
// foretold the reading it ends there; where it did not (strays, loss,
// parts off their value), a short measured polish of the neighbours ends
// it. Until a reading tells a value (every one so far tripped or capped),
// the next setting is the one that would read below a trip for the most
// loads still possible.
//
// A reading becomes the best only once read again and confirmed (two that
// agree, else the middle one of three), which is done where it could end
// the search, and for the lowest reading before the end: one false reading
// never ends a search. A reading without forward power is read again and
// otherwise left out; a tripping word is never the end when one that does
// not trip was read. Where even the covering setting would tell on almost
// none of the loads still possible, they are loads this tuner cannot match
// and the search ends. Readings in, settings out: the step machine
// (tuner/PlanSearch.h) sends each point and hands back its SWR.
#pragma once

#include <cstdint>
#include <memory>

#include "tuner/TunePlan.h"

class ModelPlan : public TunePlan {
 public:
  ModelPlan();
  ~ModelPlan() override;
  ModelPlan(const ModelPlan&) = delete;
  ModelPlan& operator=(const ModelPlan&) = delete;

  // target: a confirmed reading below it ends the search (0: off, then a
  // confirmed 1.05 or less does).
  void start(uint32_t hz, const TunePoint* stored, float target) override;
  bool next(TunePoint* point) override;
  // True when the best has changed (a reading confirmed).
  bool reading(float swr) override;
  // The best confirmed point and its confirmed SWR; where nothing but
  // trips was read, the point nearest the tuner at rest with 100.
  TunePoint best() const override;
  float bestSwr() const override;
  int measured() const override;

  // One search's coroutine and what it has read; public only for the
  // definition's sake.
  struct State;

 private:
  std::unique_ptr<State> state_;
};
