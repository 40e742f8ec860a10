// The tuner's L network as physics: a shunt capacitor bank of 2 pF steps
// and a series inductor bank of 0.02 uH steps, the capacitor on the
// amplifier's side (CL, mode 1) or on the antenna's (LC, mode 2). What the
// amplifier's side sees with a load on the antenna's, and the settings that
// match a load to 50 ohm. Pure arithmetic, no state: the model search
// (tuner/ModelPlan.h) and the bench's amplifier model both compute with it.
#pragma once

#include <complex>

inline constexpr double LNET_FARADS_PER_STEP = 2e-12;
inline constexpr double LNET_HENRIES_PER_STEP = 0.02e-6;
inline constexpr double LNET_Z0 = 50.0;
inline constexpr int LNET_MODE_CL = 1;
inline constexpr int LNET_MODE_LC = 2;

// The network's parts as built: its capacitance (F) and its inductance (H)
// with the inductor's series loss (ohm).
struct LNetworkParts {
  double farads = 0;
  double henries = 0;
  double lossOhms = 0;
};

// The impedance at the amplifier's side; any mode but CL and LC is no
// network (the load itself).
std::complex<double> LNetworkInput(int mode, const LNetworkParts& parts, std::complex<double> load, double hz);

// The parts of ideal steps c and l.
LNetworkParts LNetworkSteps(int c, int l);

// |G| of an impedance against 50 ohm (1 for a short, an open or anything
// not finite).
double LNetworkReflection(std::complex<double> z);
// The SWR of |G| (999 from 0.999 on).
double LNetworkSwr(double gamma);
// |G| of an SWR (0 for 1 or less).
double LNetworkGamma(double swr);

// The exact match of load in one network, in steps (not rounded, maybe
// outside 0..511); false where that network cannot match it with
// positive parts.
bool LNetworkMatch(int mode, std::complex<double> load, double hz, double* c, double* l);
