// The periodic supervisor, thread `timer`: once per cycle it redraws the
// whole screen from the record, follows the operating frequency from the
// source of the work mode and triggers what depends on it (filter, band
// thresholds, automatic antenna), switches the view while transmitting,
// runs the screen saver, restarts the network reading, sends the status
// text to the remote client, and advances the software timers (link-error
// hold-off, peak hold, temperature log).
#pragma once

#include "state/TrxState.h"
#include "tuner/TuneControl.h"

struct Works;

// What the supervisor keeps from one cycle to the next besides the record.
struct SupervisorContext {
  // The transceiver's parameters as last read (work mode 1).
  TrxParams snapshot{};
  TuneTicks tuneTicks;
  // A tune ran at the last cycle (its end is sent to the client once).
  bool tuneWasRunning = false;
};

// The thread's entry; returns once `running` is 0.
void timer(Works* works);

// One cycle up to the frame (steps before showing it): background,
// start-up failure text, transmit view, screen saver, network reading,
// frequency source and actions, work-mode-1 antenna and tune trigger,
// drawing, status frame, a running tune's progress frame.
void SupervisorStep(Works* works, SupervisorContext& context);
// The top line of the frame: the status text (network, clock) when
// withStatus, and the unit's name.
void DrawTopLine(Works* works, bool withStatus);
// The software timers, with the elapsed milliseconds of the cycle.
void SupervisorTimers(Works* works, int elapsedMs);
