// Run control, start-up failure and the periodic supervisor's own state.
#pragma once

#include "state/Types.h"

// The program's version text.
inline constexpr const char* SW_VERSION = "01.026";

struct CoreState {
  // 1 while the process runs; every thread loop tests it.
  au32 running{0};
  // 1 at start: the supervisor redraws the working screen once and clears it.
  au8 redrawWorkImage{0};

  // 0 none; 1 the amplifier port failed to open, 2 the CAT sensing port;
  // -1 the operator answered the device-error prompt.
  ai32 openError{0};
  SharedText<104> openErrorText;

  char swVersion[8] = {};

  // Supervisor: four needle angles, its pause per cycle (µs), the working screen.
  af32 needleAngle[4] = {};
  ai32 tickUsec{0};
  ai32 viewType{0};
  ai32 viewTX{0};
  ai32 viewTypeSaved{0};

  // Operating frequency and the one last acted on (Hz); band-table row
  // matching it (-1 forces a re-evaluation).
  au32 frequency{0};
  au32 lastFrequency{0};
  ai32 bandRow{0};

  // Hold-off of the link error, ms, counted down by the supervisor.
  ai32 linkErrorTimer{0};

  // Peak hold: forward meter and right-hand meter (hold time ms, value, decrement counter).
  ai32 fwdPeakHold{0};
  af32 fwdPeakValue{0};
  ai32 fwdPeakCounter{0};
  ai32 rightPeakHold{0};
  af32 rightPeakValue{0};
  ai32 rightPeakCounter{0};

  // The start-up remote check ran; the splash ended.
  au8 remoteProbed{0};
  au8 startupDone{0};

  // The supervisor runs; its cycles so far (the service watchdog's view).
  au8 timerRunning{0};
  au32 timerBeats{0};
};
