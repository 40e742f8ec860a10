// The tune-word busy flag: every change of the tune word, from whichever
// thread, is made while holding it. A spin flag with a 1 µs pause, held
// only around a few field writes and one queue or send operation; the
// take is one atomic exchange, so two threads never both hold it.
#pragma once

struct Works;

// Waits until the flag is free and takes it.
void WaitSemaforoTuneval(Works* works);
// Releases it.
void StopSemaforoTuneval(Works* works);

// Holds the flag for a scope.
class TuneLockHold {
 public:
  explicit TuneLockHold(Works* works) : works_(works) { WaitSemaforoTuneval(works_); }
  ~TuneLockHold() { StopSemaforoTuneval(works_); }
  TuneLockHold(const TuneLockHold&) = delete;
  TuneLockHold& operator=(const TuneLockHold&) = delete;

 private:
  Works* works_;
};
