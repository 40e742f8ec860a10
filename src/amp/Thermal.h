// Thermal control, run by the link thread after every status answer: the
// amplifier fan from the hotter of the two sensors along the curve of
// FANmode, the board's CPU fan while the amplifier fan is off, and the
// supervision of both sensors (warning band, alarm with protection, a
// latched code after the alarm). The temperature log records the
// operating conditions while the amplifier is used.
#pragma once

#include "state/ConfigState.h"

struct Works;

inline constexpr const char* LOG_TEMP_PATH = "/opt/set/LOGtemp.txt";
// The supervisor appends a record this often while the log runs (ms).
inline constexpr double LOG_TEMP_INTERVAL_MS = 5000.0;

// Fan control, once per status answer. The fan speeds up as soon as the
// temperature enters a hotter step, and slows down only once it has
// fallen isteresi2 degrees below the step it was set for. One fan command
// is in flight at a time. A curve without rows sends no fan command.
void searchPercentVentola(Works* works);
// The temperature of the first row of the curve whose percentage is
// percentage, or 0 when no row has it.
float SearchTemperatureFromVentola(int percentage, const FanCurveRow* curve, int count);
// Supervision of one sensor: alarm, latched and warning codes, its
// temperature and limit (°C).
void GestTemperatureFunction(Works* works, int alarmCode, int latchedCode, int warnCode, float temperature,
                             float limit);
// mode -1 deletes the log, 0 appends a record, 1 an alarm record.
void LogTempFunction(Works* works, int mode);
