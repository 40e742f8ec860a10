// The needle meters of the working screens: forward power on the left and,
// by viewType, reflected power (1), SWR (2) or input power (3) on the right,
// with peak needles, the numeric readouts and the frequency. The scales
// themselves are in the background pictures (img1, img3 and their "b"
// forms for the high-power model).
#pragma once

#include <cstddef>

struct FbContext;
struct Works;

// 10 x log10(watts x 1000).
float ConvertW_to_dBm(float watts);

// A power readout: "%02.01fW", or with PowerUnits non-zero "%02.01fdBm"
// ("---dBm" below 0 dBm).
void FormatPower(Works* works, float watts, char* out, size_t outSize);

// Peak tracking of the forward meter and of the right-hand meter: a new high
// takes over and restarts the hold time; once the hold time has run out the
// peak follows the value as a running mean.
void CalcolaPwrPeak(Works* works, float value);
void CalcolaPwrPeak2(Works* works, float value);

// The supervisor's peak timers, once per cycle with the cycle's elapsed
// milliseconds: while a hold time runs it is shortened and the peak steps
// down by PeakDecrement every PeakDecrementTime + 1 cycles.
void CountDownPeaks(Works* works, int elapsedMs);

// One needle as three lines from beside and at (cx, cy) to its tip.
void DrawNeedle(FbContext* fb, int cx, int cy, float angle, int r, int g, int b);

// The meters' moving parts for viewType 1..3, once per supervisor cycle:
// needles, peak needles (EnablePwrPeak 1), readouts and frequency. Also
// keeps the needle angles in works->core.needleAngle (forward, right,
// forward peak, right peak).
void DrawMeters(Works* works);
