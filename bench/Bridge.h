// The amplifier's tuner and SWR bridge as built, not as drawn: what the
// amplifier model reads its network and its meters through. A real bridge
// is noisy (relative Gaussian noise on the forward and the reflected
// reading), now and then reads falsely (high: three times the SWR; low: a
// third of it; or both meters 0, as a dropout does), and a real tuner has
// stray capacitance across its capacitor bank, stray inductance in series
// with its inductor bank, parts off their value by their tolerance (each
// relay's part its own, fixed by the seed) and an inductor with loss (its
// Q). Everything is off by default: the ideal network and exact meters.
#pragma once

#include <random>
#include <string>

#include "tuner/LNetwork.h"

namespace bench {

struct BridgeFaults {
  double noise = 0;      // relative standard deviation of each meter's power
  double glitch = 0;     // chance per reading of a false one, of each kind
  double strayPf = 0;    // across the capacitor bank, pF
  double strayNh = 0;    // in series with the inductor bank, nH
  double tolerance = 0;  // each relay's part off by up to this share
  double q = 0;          // the inductor bank's Q (0: no loss)
  unsigned seed = 1;
};

class Bridge {
 public:
  Bridge() { set(BridgeFaults{}); }
  // New faults; the tolerances and the noise start again from the seed.
  void set(const BridgeFaults& faults);
  const BridgeFaults& faults() const { return faults_; }

  // The network's parts for steps c and l at hz, as built.
  LNetworkParts parts(int c, int l, double hz) const;
  // What the meters read of the true forward power and the true reflected
  // power, the reflected one with the coupler's leak (that share of the
  // forward wave) added: now and then a false reading, and noise.
  void read(double* forward, double* reflected, double leak);
  // The faults as the control channel shows them, one line.
  std::string describe() const;

 private:
  BridgeFaults faults_;
  std::mt19937 random_;
  double capacitorShare_[9] = {};
  double inductorShare_[9] = {};
};

}  // namespace bench
