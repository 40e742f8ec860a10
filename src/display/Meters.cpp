/*
 * Turns power and SWR readings into needles and text in works->display.fb. DrawMeters limits a
 * reading to its scale, converts it to an angle, draws the red needle and then the black peak
 * needle, and puts the readouts on top. The peaks live in works->core, where two paths meet:
 * drawing raises or averages them through trackPeak, and CountDownPeaks shortens their hold time
 * and steps them down. Both have to run each cycle, since trackPeak only tests the hold and relies
 * on countDown to use it up.
 */
#include "display/Meters.h"

#include <cmath>
#include <cstdio>

#include "display/Fb.h"
#include "display/Graph.h"
#include "display/MeterGeometry.h"
#include "display/Plot.h"
#include "display/Text.h"
#include "state/Globals.h"
#include "state/Works.h"

namespace {

constexpr int METER_FONT = 8;

// A reading limited to lo..hi; a NaN reading counts as lo.
float limit(float v, float lo, float hi) {
  // Written as a negation because comparisons with NaN are false: v < lo would let a NaN through
  // to the angle and the readout.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// The hold is loaded from TimerPeakSec unconverted and countDown takes milliseconds off it, so
// that setting counts milliseconds. A value equal to the peak does not restart the hold.
void trackPeak(af32& peak, ai32& hold, float value) {
  float p = peak.load();
  if (value > p) {
    peak = value;
    hold = TimerPeakSec.load();
  } else if (hold.load() <= 0) {
    float f = static_cast<float>(fattoremedia.load());
    // The old peak weighs f times as much as the new value: with f = 3, a peak of 40 and a value
    // of 20 give (3 x 40 + 20) / 4 = 35.
    peak = (f * p + value) / (f + 1);
  }
}

// With PeakDecrementTime 4, four calls only raise the counter and the fifth lowers the peak. The
// call that brings the hold to zero or below still counts. trackPeak leaves the counter alone, so
// the first step after a new high can come early.
void countDown(af32& peak, ai32& hold, ai32& counter, int elapsedMs) {
  if (hold.load() <= 0) return;
  hold = hold.load() - elapsedMs;
  if (counter.load() < PeakDecrementTime.load()) {
    counter = counter.load() + 1;
  } else {
    float v = static_cast<float>(peak.load() - PeakDecrement.load());
    peak = v > 0 ? v : 0;
    counter = 0;
  }
}

float angleOf(float v, int steps) { return static_cast<float>(needleAngle(v, steps)); }

}  // namespace

float ConvertW_to_dBm(float watts) { return 10.0f * std::log10(watts * 1000.0f); }

void FormatPower(Works* works, float watts, char* out, size_t outSize) {
  if (works->display.powerUnits.load() == 0) {
    snprintf(out, outSize, "%02.01fW", watts);
    return;
  }
  float dbm = ConvertW_to_dBm(watts);
  // Zero watts give minus infinity and negative watts NaN; the negated test sends both to the
  // dashes. The limit is 0.001 W, which is exactly 0 dBm.
  if (!(dbm >= 0))
    snprintf(out, outSize, "---dBm");
  else
    snprintf(out, outSize, "%02.01fdBm", dbm);
}

void CalcolaPwrPeak(Works* works, float value) { trackPeak(works->core.fwdPeakValue, works->core.fwdPeakHold, value); }

void CalcolaPwrPeak2(Works* works, float value) {
  trackPeak(works->core.rightPeakValue, works->core.rightPeakHold, value);
}

void CountDownPeaks(Works* works, int elapsedMs) {
  CoreState& c = works->core;
  countDown(c.fwdPeakValue, c.fwdPeakHold, c.fwdPeakCounter, elapsedMs);
  countDown(c.rightPeakValue, c.rightPeakHold, c.rightPeakCounter, elapsedMs);
}

void DrawNeedle(FbContext* fb, int cx, int cy, float angle, int r, int g, int b) {
  // With zero steps the angle is infinite or NaN and sin and cos make the tip NaN, which must not
  // reach the conversion to int below.
  double tx = needleTipX(cx, angle), ty = needleTipY(cy, angle);
  // A scale of no steps gives no angle; there is no needle to draw then.
  if (!std::isfinite(tx) || !std::isfinite(ty)) return;
  int x = static_cast<int>(tx), y = static_cast<int>(ty);
  DrawLine(cx - 1, cy, x, y, r, g, b, fb);
  DrawLine(cx, cy, x, y, r, g, b, fb);
  DrawLine(cx + 1, cy, x, y, r, g, b, fb);
}

void DrawMeters(Works* works) {
  FbContext* fb = works->display.fb;
  CoreState& core = works->core;
  const bool peaks = works->display.enablePwrPeak.load() == 1;
  const float fwdMax = works->amp.ampModel.load() == '1' ? 120.0f : 60.0f;
  char text[32];

  // Forward meter.
  float fwd = limit(works->amp.powerFwd.load(), 0, fwdMax);
  core.needleAngle[0] = angleOf(fwd, number_ofStep_meter_FWD.load());
  DrawNeedle(fb, METER_FWD_X, METER_Y, core.needleAngle[0], 255, 0, 0);
  if (peaks) {
    // The first cycle only primes the peak; it follows the raw peak from the next one.
    if (works->display.peakPrimed.load() != 0)
      CalcolaPwrPeak(works, works->amp.powerPeakRaw.load());
    else
      works->display.peakPrimed = 1;
    // Only the drawn copy is limited. The stored peak keeps a raw value above fwdMax, so the
    // needle rests at the limit until the peak has come down past it.
    core.needleAngle[2] = angleOf(limit(core.fwdPeakValue.load(), 0, fwdMax), number_ofStep_meter_FWD.load());
    DrawNeedle(fb, METER_FWD_X, METER_Y, core.needleAngle[2], 0, 0, 0);
  }

  // Right-hand meter: what it shows, on which scale, and its readout.
  const int view = core.viewType.load();
  float shown = 0, shownMax = 60;
  int steps = 0;
  if (view == 1) {
    shown = limit(works->amp.powerRefl.load(), 0, 60);
    steps = number_ofStep_meter_REFL.load();
  } else if (view == 2) {
    float swr = limit(works->amp.swr.load(), 0, 100);
    // From here on shown is a scale position, not a ratio: SWR 2.5 becomes 20 + 0.5 x 10 = 25.
    // Positions end at 60, so shownMax fits this view as well as the watt views.
    shown = CalcolaSWR(swr);
    steps = number_ofStep_meter_SWR.load();
  } else if (view == 3) {
    shown = limit(works->amp.powerIn.load(), 0, 60);
    steps = number_ofStep_meter_PW.load();
  }
  if (view >= 1 && view <= 3) {
    core.needleAngle[1] = angleOf(shown, steps);
    DrawNeedle(fb, METER_RIGHT_X, METER_Y, core.needleAngle[1], 255, 0, 0);
    if (peaks) {
      // For the SWR meter the peak is kept as a scale position, so it steps
      // down the scale the needle shows.
      CalcolaPwrPeak2(works, shown);
      core.needleAngle[3] = angleOf(limit(core.rightPeakValue.load(), 0, shownMax), steps);
      DrawNeedle(fb, METER_RIGHT_X, METER_Y, core.needleAngle[3], 0, 0, 0);
    }
  }

  // Readouts.
  putString(METER_FONT, 155, 160, "FORWARD", 0, 0, 0, fb);
  FormatPower(works, fwd, text, sizeof text);
  putString(METER_FONT, 180, 180, text, 0, 0, 0, fb);
  if (view == 1) {
    putString(METER_FONT, 535, 160, "REFLECTED", 0, 0, 0, fb);
    FormatPower(works, shown, text, sizeof text);
    putString(METER_FONT, 565, 180, text, 0, 0, 0, fb);
  } else if (view == 2) {
    putString(METER_FONT, 570, 160, "SWR", 0, 0, 0, fb);
    // The text gives the ratio itself, since shown holds the scale position in this view.
    snprintf(text, sizeof text, "%02.01f", limit(works->amp.swr.load(), 0, 100));
    putString(METER_FONT, 580, 180, text, 0, 0, 0, fb);
  } else if (view == 3) {
    putString(METER_FONT, 560, 160, "PWR IN", 0, 0, 0, fb);
    FormatPower(works, shown, text, sizeof text);
    putString(METER_FONT, 570, 180, text, 0, 0, 0, fb);
  }

  DrawFreq(works);
}
