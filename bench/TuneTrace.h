// A running tune as the bench's web panel shows it, read from the
// controller's trace (var/log/hfamp.stderr), the way an engineer reads it:
// the last tune's start, its search, each sample's line ("N-STEP) Err T SWR
// s FWD f L l C c T word  A |  B "), and its end.
#pragma once

#include <string>

namespace bench {

struct TraceTune {
  bool running = false;
  std::string procedure;  // "Complete", "Fine", "Wide", "Model"
  int samples = 0;
  double swr = 0, best = 0;  // the last sample's; the lowest above 0 (0 none)
  int l = 0, c = 0;
  std::string network;  // "LC" for an " A " line, "CL" for " B "
};

// The last tune in the trace text (its tail is enough).
TraceTune lastTraceTune(const std::string& trace);

// As JSON for the web panel.
std::string traceTuneJson(const TraceTune& t);

}  // namespace bench
