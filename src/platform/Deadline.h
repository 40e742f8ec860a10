// A point in time that a whole exchange must be over by, however its bytes
// arrive: every read of the exchange waits at most until then, so a peer
// that drips one byte just inside each read's own time-out still runs out
// of time.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

struct Deadline {
  uint64_t atMs = 0;  // monotonic; 0: no deadline
};

// The deadline ms from now.
inline Deadline deadlineIn(uint64_t ms) { return Deadline{monoMs() + ms}; }
// The deadline ms after a moment of the monotonic clock.
inline Deadline deadlineAfter(uint64_t startMs, uint64_t ms) { return Deadline{startMs + ms}; }

inline bool deadlinePassed(const Deadline& d) { return d.atMs != 0 && monoMs() >= d.atMs; }

// How long a read may wait: timeoutMs, cut to what is left of the
// deadline; 0 once it has passed (the read is then not to be made).
inline int deadlineWait(const Deadline& d, int timeoutMs) {
  if (d.atMs == 0) return timeoutMs;
  uint64_t now = monoMs();
  if (now >= d.atMs) return 0;
  uint64_t left = d.atMs - now;
  return left < static_cast<uint64_t>(timeoutMs) ? static_cast<int>(left) : timeoutMs;
}
