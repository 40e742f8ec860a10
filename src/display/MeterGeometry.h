// Where the meters' needles point: the angle of a value on a scale, the tip
// of a needle, the meter centres and the SWR scale. The needles are drawn
// from these, and the meter faces of the background pictures are drawn
// from them too, so every scale mark lies exactly under the needle that
// shows its value. Header only, with no other dependency, for that reason.
#pragma once

#include <cmath>

// The angle constant the meters were calibrated with (not quite pi).
inline constexpr double NEEDLE_PI = 3.141692653;
// The quarter turn of the tip's side offset (not quite pi / 2 either).
inline constexpr double NEEDLE_QUARTER = 1.5708463265;
inline constexpr double NEEDLE_RADIUS = 200.0;
inline constexpr double NEEDLE_OFFSET = 15.0;

inline constexpr int METER_FWD_X = 210;
inline constexpr int METER_RIGHT_X = 590;
inline constexpr int METER_Y = 260;

// Radians for value v on a scale of n steps: about +43.2 degrees at 0, 0 at
// half scale, about -43.2 degrees at n.
inline double needleAngle(double v, double n) { return (0.24 - v * 0.48 / n) * NEEDLE_PI; }

// The needle tip for a meter centred at (cx, cy), before truncation.
inline double needleTipX(double cx, double angle) {
  return cx - NEEDLE_RADIUS * std::sin(angle) + NEEDLE_OFFSET * std::cos(angle + NEEDLE_QUARTER);
}
inline double needleTipY(double cy, double angle) {
  return cy - NEEDLE_RADIUS * std::cos(angle) + NEEDLE_OFFSET * std::sin(angle + NEEDLE_QUARTER);
}

// SWR to its position on the 60-step SWR scale.
struct SwrPoint {
  float swr;
  float position;
};
inline constexpr SwrPoint CONV_SWR[12] = {{1.0f, 0}, {1.5f, 11}, {2, 20}, {3, 30}, {4, 36},  {5, 40},
                                          {6, 43},   {7, 45},    {8, 47}, {9, 48}, {10, 50}, {100, 60}};

// Below 1.0 the position is 0, from 100 on it is 60; in between, linear
// between the table's neighbours. NaN counts as no reading (0).
inline float CalcolaSWR(float swr) {
  if (!(swr >= CONV_SWR[0].swr)) return 0;
  if (swr >= CONV_SWR[11].swr) return CONV_SWR[11].position;
  for (int i = 1; i < 12; i++) {
    if (CONV_SWR[i].swr > swr) {
      const SwrPoint& a = CONV_SWR[i - 1];
      const SwrPoint& b = CONV_SWR[i];
      return a.position + (swr - a.swr) * (b.position - a.position) / (b.swr - a.swr);
    }
  }
  return CONV_SWR[11].position;
}
