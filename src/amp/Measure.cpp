/*
 * Turns raw meter, thermistor and supply readings into watts, SWR, degrees and volts by plain
 * arithmetic that keeps no state between calls. A power takes two steps: SearchK picks the
 * coefficient for the current frequency, then CalcolaWatt applies it, and forward and reflected
 * watts together give CalcolaSWR its input. Only SearchK and CalvTensVadcAmp look at Works, and
 * nothing here writes to it.
 */
#include "amp/Measure.h"

#include <cmath>
#include <limits>

#include "state/Works.h"

namespace {

// The thermistor: temperature °C and resistance kOhm, -40 .. 125 °C.
struct TempPoint {
  float celsius;
  float kohm;
};
// Resistance must fall from row to row, because CalcolaTemp stops at the first row below the
// measured value. Its loop bound repeats the 34.
const TempPoint K_T_R[34] = {
    {-40, 347.808f}, {-35, 248.591f}, {-30, 179.973f}, {-25, 131.832f}, {-20, 97.679f}, {-15, 73.119f}, {-10, 55.301f},
    {-5, 42.257f},   {0, 32.582f},    {5, 25.324f},    {10, 19.847f},   {15, 15.679f},  {20, 12.478f},  {25, 10.000f},
    {30, 8.068f},    {35, 6.552f},    {40, 5.353f},    {45, 4.399f},    {50, 3.635f},   {55, 3.020f},   {60, 2.521f},
    {65, 2.115f},    {70, 1.783f},    {75, 1.510f},    {80, 1.284f},    {85, 1.096f},   {90, 0.939f},   {95, 0.808f},
    {100, 0.698f},   {105, 0.605f},   {110, 0.527f},   {115, 0.460f},   {120, 0.403f},  {125, 0.354f},
};

float rowCoefficient(const ConfigRow& row, int type) {
  switch (type) {
    case 0:
      return row.kF;
    case 1:
      return row.kR;
    case 2:
      return row.kI;
    case 3:
      return row.k5;
    default:
      return 1.0f;
  }
}

}  // namespace

int charToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

float CalcolaWatt(int offset, unsigned raw, float k) {
  double a = offset;
  double b = raw;
  if (b >= a) return static_cast<float>(k * (a + b) * (a + b));
  // Linear so that raw 0 gives 0 W; the square would leave k * offset^2, about 0.1 W for offset
  // 140 and the default forward coefficient.
  return static_cast<float>(4.0 * k * a * b);
}

float SearchK(Works* works, int type) {
  int count = works->config.configCount.load();
  const ConfigRow* rows = works->config.configRows;
  if (count <= 0 || rows == nullptr) {
    switch (type) {
      case 0:
        return K_FWD_DEFAULT;
      case 1:
        return K_REFL_DEFAULT;
      case 2:
        return K_IN_DEFAULT;
      case 3:
        return K_DIR_DEFAULT;
      default:
        return 1.0f;
    }
  }
  uint32_t f = works->core.frequency.load();
  float k = 1.0f;
  // Row i holds from its start up to the next row's; overlapping rows: the
  // last match wins.
  for (int i = 0; i + 1 < count; i++)
    if (rows[i].fstart <= f && f < rows[i + 1].fstart) k = rowCoefficient(rows[i], type);
  // A row without its coefficient (its divisor was 0) reads 0 W.
  return std::isnan(k) ? 0.0f : k;
}

float CalcolaSWR(float powerFwd, float powerRefl) {
  float swr = 0.0f;
  if (powerFwd > 0.3f) {
    if (powerFwd < powerRefl) {
      swr = 100.0f;
    } else {
      float rho = std::sqrt(powerRefl / powerFwd);
      // Equal powers would divide by zero. 100 W forward and 4 W reflected give rho 0.2 and SWR
      // 1.5.
      swr = rho == 1.0f ? 100.0f : (1.0f + rho) / (1.0f - rho);
    }
  } else if (powerRefl > 0.5f) {
    swr = 100.0f;
  }
  if (swr > 100.0f) swr = 100.0f;
  return swr;
}

float CalcolaTemp(int raw) {
  // Raw 2000 gives 9.55 kOhm, between the 25 and 30 °C rows, hence about 26.2 °C. Raw 4095 ends at
  // -10, raw 0 matches no row and stays 101.
  double r = raw == 4095 ? std::numeric_limits<double>::infinity() : raw * 10.0 / (4095.0 - raw);
  float t = 101.0f;
  for (int i = 0; i < 34; i++) {
    if (K_T_R[i].kohm < r) {
      if (i == 0) {
        t = -40.0f;
      } else {
        const TempPoint& hi = K_T_R[i - 1];
        const TempPoint& lo = K_T_R[i];
        t = static_cast<float>(hi.celsius + (hi.kohm - r) / (hi.kohm - lo.kohm) * (lo.celsius - hi.celsius));
      }
      break;
    }
  }
  if (t < -10.0f) t = -10.0f;
  if (t > 100.0f) t = 101.0f;
  return t;
}

float CalvTensVadcAmp(Works* works, uint8_t adcByte) {
  // The model is the character '1', not the number. Full scale, 255, is 63.8 V with 348 and about
  // 21.6 V with 118.
  double divider = works->amp.ampModel.load() == '1' ? 348.0 : 118.0;
  return static_cast<float>(adcByte * 3.3 * divider / 255.0 / 18.0);
}
