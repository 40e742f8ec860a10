// What a search of our own is to the step machine that runs it
// (tuner/PlanSearch.h): readings in, settings out. A plan knows nothing of
// the link or of the station; the step machine sends each point it asks
// for and hands back the SWR read with it.
#pragma once

#include <coroutine>
#include <cstdint>
#include <cstdlib>

// A tuner setting: network (1 CL, 2 LC) and its C and L steps.
struct TunePoint {
  int mode = 0;
  int c = 0;
  int l = 0;
};

class TunePlan {
 public:
  virtual ~TunePlan() = default;
  // A new search at hz. stored: the slot's stored setting, or null.
  // target: the SWR that ends the search at once (0: off).
  virtual void start(uint32_t hz, const TunePoint* stored, float target) = 0;
  // The point to measure next; false once the search is over.
  virtual bool next(TunePoint* point) = 0;
  // The SWR read with the point next() gave: 100 for a protection trip,
  // 0 without forward power. True when that point is now the best.
  virtual bool reading(float swr) = 0;
  // The point the search ends on and its SWR (999 before any).
  virtual TunePoint best() const = 0;
  virtual float bestSwr() const = 0;
  // Points measured in this search.
  virtual int measured() const = 0;
};

// A plan's search written as a coroutine: it suspends on each point it
// needs measured and resumes with the reading (the promise carries both).
struct PlanTask {
  struct promise_type {
    TunePoint asked{};
    float reply = 0;
    PlanTask get_return_object() { return PlanTask{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::abort(); }
  };
  std::coroutine_handle<promise_type> handle;
};
