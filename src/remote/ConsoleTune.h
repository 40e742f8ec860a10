// The console's tune row: the search by its name, while it runs its
// samples, last and best SWR (as the panel's progress row says them), L,
// C, network, its SWR trips and time; once it has ended, its result (the
// best SWR, the setting it left, samples, trips, time and how it ended),
// kept until the next tune starts.
#pragma once

#include <string>

#include "tuner/TuneProgress.h"

struct Works;

// {"tune":{"running":true,"search":"Complete","samples":26,"swr":"1.52","best":"1.31","l":12,"c":40,
//  "network":"CL","trips":3,"seconds":4.2}}; ended: "running":false with "ended":"done" or "stopped" and
// the same fields but the last sample's "swr"; before any tune {"tune":{"running":false}}.
std::string ConsoleTuneJson(const TuneProgress& p);
std::string ConsoleTuneFrame(Works* works);
