// What the board reports about itself for the screen: the processor and
// graphics temperatures (from the system image's "my_temp") and the local
// date and time text. Both run on the supervisor's ticks.
#pragma once

#include <cstddef>

struct Works;

// The temperature command starts a process: it is run at most once in
// this interval, and the values in works->sys stay current meanwhile.
inline constexpr unsigned CPU_TEMP_INTERVAL_MS = 1000;

// Refreshes cpuTemp (line 0 of "my_temp") and cpuTemp2 (characters 5..8
// of line 1) when the last reading is CPU_TEMP_INTERVAL_MS old. A command
// that fails or prints nothing usable keeps the last values (logged once
// until it works again).
void ReadCPUTemp(Works* works);
// Formats dateTimeText when the second has changed since the last call.
void ReadDataOra(Works* works);
// The local time now as "%Y-%m-%d %H:%M:%S".
void FormatDataOra(char* out, size_t size);

// t × 9 / 5 + 32, for the pages when TempMode selects Fahrenheit.
float ConversionCelsius_to_Fahrenheit(float t);
