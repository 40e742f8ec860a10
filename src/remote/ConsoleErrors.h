// The console's list of active errors, as the panel's tiles say them:
// their two lines from the station's own table (rewritten ones included,
// "Comm" "Err ST"), every active code, the most severe first (errors,
// then protection warnings, then the others; in the order they came
// within each), so that no warning hides a trip.
//
// A running tune trips the SWR protection on purpose, many times over:
// while it runs, "HI SWR" "error" is shown once, as the tune's, with the
// count of its trips, for as long as the tune runs, so that it neither
// flickers nor goes unseen.
#pragma once

#include <string>
#include <vector>

#include "state/AlarmState.h"

struct Works;

struct ConsoleErrorItem {
  int code = 0;
  ErrorEntry entry;
};

// {"errors":[{"code":1,"lines":["HI SWR","error"],"error":true,"tune":false},...]}
// A tune's item carries "tune":true and "trips":N. tuneTrips counts the
// SWR trips since the running tune began (ignored when no tune runs).
std::string ConsoleErrorsJson(const std::vector<ConsoleErrorItem>& active, bool tuneRunning, unsigned tuneTrips,
                              const ErrorEntry& swrEntry);

// The same from the station's list and its running tune.
std::string ConsoleErrorsFrame(Works* works);
