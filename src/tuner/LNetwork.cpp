#include "tuner/LNetwork.h"

#include <algorithm>
#include <cmath>

std::complex<double> LNetworkInput(int mode, const LNetworkParts& parts, std::complex<double> load, double hz) {
  if ((mode != LNET_MODE_CL && mode != LNET_MODE_LC) || hz <= 0) return load;
  const std::complex<double> j(0, 1);
  double w = 2 * M_PI * hz;
  std::complex<double> series = parts.lossOhms + j * w * parts.henries;
  std::complex<double> shunt = j * w * parts.farads;  // admittance
  if (mode == LNET_MODE_CL) return 1.0 / (shunt + 1.0 / (load + series));
  return series + 1.0 / (shunt + 1.0 / load);
}

LNetworkParts LNetworkSteps(int c, int l) { return {c * LNET_FARADS_PER_STEP, l * LNET_HENRIES_PER_STEP, 0.0}; }

double LNetworkReflection(std::complex<double> z) {
  double g = std::abs((z - LNET_Z0) / (z + LNET_Z0));
  return std::isfinite(g) ? std::min(g, 1.0) : 1.0;
}

double LNetworkSwr(double gamma) {
  if (!(gamma < 0.999)) return 999;
  return (1 + gamma) / (1 - gamma);
}

double LNetworkGamma(double swr) {
  if (!(swr > 1.0)) return 0;
  return (swr - 1) / (swr + 1);
}

bool LNetworkMatch(int mode, std::complex<double> load, double hz, double* c, double* l) {
  if (hz <= 0) return false;
  double w = 2 * M_PI * hz;
  double r = load.real(), x = load.imag();
  if (!(r > 0)) return false;
  if (mode == LNET_MODE_CL) {
    // Series L first: R + jX'' whose admittance has a real part of 1/50,
    // the shunt C then cancels its susceptance.
    if (r > LNET_Z0) return false;
    double xs = std::sqrt(LNET_Z0 * r - r * r);
    *l = (xs - x) / w / LNET_HENRIES_PER_STEP;
    *c = xs / (r * r + xs * xs) / w / LNET_FARADS_PER_STEP;
    return *l >= 0;
  }
  if (mode == LNET_MODE_LC) {
    // Shunt C across the load first: an admittance G + jB' whose impedance
    // has a real part of 50, the series L then cancels its reactance.
    std::complex<double> y = 1.0 / load;
    double g = y.real(), b = y.imag();
    if (g > 1.0 / LNET_Z0) return false;
    double bs = std::sqrt(g / LNET_Z0 - g * g);
    *c = (bs - b) / w / LNET_FARADS_PER_STEP;
    *l = bs / (g * g + bs * bs) / w / LNET_HENRIES_PER_STEP;
    return *c >= 0;
  }
  return false;
}
