/*
 * Turns the ideal tuner steps and exact powers into what an imperfect build would show. Setting
 * the faults seeds one random generator, draws a fixed share for each relay's part from it, and
 * leaves it to supply the glitches and noise of later readings, so the same seed and the same
 * calls repeat a run.
 */
#include "Bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// A false reading's SWR against the true one.
constexpr double kGlitchFactor = 3.0;

double gammaOf(double swr) { return swr > 1.0 ? (swr - 1.0) / (swr + 1.0) : 0.0; }

}  // namespace

// The draws alternate capacitor and inductor; another order would give a seed other parts.
void Bridge::set(const BridgeFaults& faults) {
  faults_ = faults;
  random_.seed(faults.seed);
  std::uniform_real_distribution<double> share(-1.0, 1.0);
  for (int i = 0; i < 9; i++) {
    capacitorShare_[i] = 1.0 + faults.tolerance * share(random_);
    inductorShare_[i] = 1.0 + faults.tolerance * share(random_);
  }
}

// Bit i of a step count switches in a part of 2^i steps: c = 5 adds parts 0 and 2, each with its
// own share. The strays come on top even at step 0, and the loss is the reactance of the whole
// inductance divided by Q.
LNetworkParts Bridge::parts(int c, int l, double hz) const {
  LNetworkParts p;
  for (int i = 0; i < 9; i++) {
    if (c & (1 << i)) p.farads += (1 << i) * LNET_FARADS_PER_STEP * capacitorShare_[i];
    if (l & (1 << i)) p.henries += (1 << i) * LNET_HENRIES_PER_STEP * inductorShare_[i];
  }
  p.farads += faults_.strayPf * 1e-12;
  p.henries += faults_.strayNh * 1e-9;
  if (faults_.q > 0) p.lossOhms = 2 * M_PI * hz * p.henries / faults_.q;
  return p;
}

void Bridge::read(double* forward, double* reflected, double leak) {
  if (faults_.glitch > 0 && *forward > 0) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double u = unit(random_);
    // The root of the power ratio is the reflection coefficient: 100 W forward and 25 W reflected
    // give 0.5, so SWR 3. A high glitch makes that 9 and the reflected power 64 W; a low one makes
    // it 1 and 0 W. Full reflection would divide by zero, hence the fixed 1e9.
    double swr = *reflected < *forward ? (1 + std::sqrt(*reflected / *forward)) / (1 - std::sqrt(*reflected / *forward))
                                       : 1e9;
    if (u < faults_.glitch) {
      double g = gammaOf(swr * kGlitchFactor);
      *reflected = g * g * *forward;
    } else if (u < 2 * faults_.glitch) {
      double g = gammaOf(swr / kGlitchFactor);
      *reflected = g * g * *forward;
    } else if (u < 3 * faults_.glitch) {
      *forward = 0;
      *reflected = 0;
      // Leaves before the leak and the noise, so a dropout reads exactly 0 on both meters.
      return;
    }
  }
  *reflected += leak * *forward;
  if (faults_.noise > 0) {
    std::normal_distribution<double> n(0.0, faults_.noise);
    *forward = std::max(0.0, *forward * (1 + n(random_)));
    *reflected = std::max(0.0, *reflected * (1 + n(random_)));
  }
}

std::string Bridge::describe() const {
  char text[200];
  std::snprintf(text, sizeof text, "noise %g glitch %g stray-pf %g stray-nh %g tolerance %g inductor-q %g seed %u",
                faults_.noise, faults_.glitch, faults_.strayPf, faults_.strayNh, faults_.tolerance, faults_.q,
                faults_.seed);
  return text;
}

}  // namespace bench
