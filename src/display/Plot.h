// The spectrum plot of the working screens 4 and 5 (background "m5a"): grid,
// level and offset labels, the trace of the transceiver's display spectrum
// line, and the operating frequency, which the meter screens show too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/Types.h"

struct Works;

// Plot geometry in pixels. InitGrid sets it; the working-screen choice sets
// divX and xRangeEnd (16 and 854 for the full span, 8 and 427 for the
// middle half); the rest is derived from them on every draw.
extern ai32 SchermoWidth, SchermoHeight;
extern ai32 divX, divY;
extern ai32 borderLeft, borderRight, borderBottom, borderTop;
extern ai32 xRangeStart, xRangeEnd;
extern ai32 LabelBorder;
extern ai32 r_x, r_y;
extern ai32 bound_left, bound_right, b_top, b_bottom;

// Levels in the display spectrum line.
inline constexpr int PLOT_BINS = 854;

// Sets the plot geometry (once at start-up).
void InitGrid();

// Draws the grid, its labels, the trace and the frequency.
void DrawGrid(Works* works);

// Draws the operating frequency above the plot or between the meters.
void DrawFreq(Works* works);
// Its text: "%.00fHz" below 1 kHz, "%.03fkHz" below 1 MHz, "%.03fMHz" from
// there on; empty for 0 (nothing is drawn).
void FormatFrequency(uint32_t hz, char* out, size_t outSize);

// The screen point of spectrum entry index at level value, for a plot
// spanning bottomValue..topValue; y is kept inside the plot.
void CalculatePoint(float bottomValue, float topValue, int index, float value, float* x, float* y);
