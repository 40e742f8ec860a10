// Thermal control after every status answer: the amplifier and CPU fans,
// the supervision of the two temperature sensors, the temperature log.
// Plug point: filled by the supervisor work; the calls do nothing yet.
#pragma once

struct Works;

// Fan control, once per status answer.
void searchPercentVentola(Works* works);
// Supervision of one sensor: alarm, latched and warning codes, its
// temperature and limit (°C).
void GestTemperatureFunction(Works* works, int alarmCode, int latchedCode, int warnCode, float temperature,
                             float limit);
// mode -1 deletes the log, 0 appends a record, 1 an alarm record.
void LogTempFunction(Works* works, int mode);
