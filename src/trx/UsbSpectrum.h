// The spectrum line of the USB I/Q stream: Blackman-Harris window, forward
// FFT, level in dB clamped and offset, the two halves swapped and the
// line decimated to 854 (FFT of 2048) or 1706 (FFT of 4096) level bytes.
// Used by the USB spectrum thread alone.
#pragma once

#include <cstdint>

inline constexpr int USB_SPECTRUM_MAX_POINTS = 4096;
inline constexpr int USB_SPECTRUM_SMALL_LINE = 854;
inline constexpr int USB_SPECTRUM_LARGE_LINE = 1706;

// Points of the transform for an Enable1600 setting: 2048 for '0', 4096
// for any other value.
int SpectrumPoints(char enable1600);

// Turns the first points complex samples of samples (I and Q interleaved,
// count floats; missing samples count as 0) into one line in out (at
// least USB_SPECTRUM_LARGE_LINE bytes). The window and the transform are
// made again only when enable1600 differs from the last call's. Returns
// the line's length, or -1 when the tables could not be allocated.
int SpectrumLine(const float* samples, int count, char enable1600, unsigned char* out);

// The level byte of one bin: the bin divided by points / 2, 20 log10 of
// its magnitude cut towards zero, clamped to -192..50, plus 192.
uint8_t SpectrumLevel(double re, double im, int points);

// The window coefficient i of points (coefficient 0 is 0).
double SpectrumWindow(int i, int points);

// How often the tables were built (they are built again only when the
// setting changes).
int SpectrumTableBuilds();
