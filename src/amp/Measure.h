// Conversions of the controller's raw readings: powers, SWR, temperatures,
// the PA supply voltage.
#pragma once

#include <cstdint>

struct Works;

// '0'-'9' 0-9, 'A'-'F' and 'a'-'f' 10-15, anything else -1.
int charToInt(char c);

// Watts from a raw meter reading: k (offset + raw)^2 at or above the
// offset, 4 k offset raw below it (the two meet at raw = offset).
float CalcolaWatt(int offset, unsigned raw, float k);

// Coefficient of a meter for the current frequency: type 0 forward, 1
// reflected, 2 input, 3 directivity. Fixed values without calibration rows;
// 1.0 for a frequency in no band or another type.
float SearchK(Works* works, int type);

// SWR from forward and reflected power: 0 without forward power, 100 for
// an open or shorted load, never above 100.
float CalcolaSWR(float powerFwd, float powerRefl);

// °C from a 12-bit NTC divider reading against 10 kOhm, -10 .. 101.
float CalcolaTemp(int raw);

// PA supply volts from the Tiny's 8-bit reading.
float CalvTensVadcAmp(Works* works, uint8_t adcByte);

// The fixed coefficients used without calibration rows.
inline constexpr float K_FWD_DEFAULT = 5.15657894e-06f;
inline constexpr float K_REFL_DEFAULT = 3.32627542e-06f;
inline constexpr float K_IN_DEFAULT = 5.50781033e-06f;
inline constexpr float K_DIR_DEFAULT = -0.007f;
