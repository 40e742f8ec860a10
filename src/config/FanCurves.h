// Fan curves: the amplifier's fan percentage as steps over the heat-sink
// temperature, one curve per FANmode: 0 "Hi Perf" (ventola.txt), 1 "SSB"
// (ventolaSSB.txt), 2 "DIG" (ventolaDIG.txt). Read once at start-up, main
// curve first: a missing main curve gives the built-in one, a missing SSB
// or DIG curve the main one.
#pragma once

#include <vector>

#include "state/ConfigState.h"

struct Works;

inline constexpr int FAN_CURVES = 3;

// Reads curve 0, 1 or 2 from its file into the record.
void ReadVentolaFile(Works* works, int curve);

// The rows of curve 0..2 (any other number: curve 0).
const std::vector<FanCurveRow>& FanCurveRows(const Works* works, int curve);
