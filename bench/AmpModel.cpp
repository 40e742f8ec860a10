#include "AmpModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// The meters' calibration: a coupler's detector gives counts n for a power
// of k (a + n)^2 watts above its offset a, and 4 k a n below it.
struct Meter {
  // Watts per count squared.
  double k;
  // In counts; also the count at which the square law takes over from the linear one.
  double offset;
};
// Example: 60 W forward gives sqrt(60 / k) - 140 = 3271 counts, and the full 4095 counts stand for
// about 92 W.
const Meter kForwardMeter{5.15657894e-06, 140};
const Meter kReflectedMeter{3.32627542e-06, 100};
const Meter kInputMeter{5.50781033e-06, 150};
// The reflected coupler sees this share of the forward wave.
const double kDirectivityLeak = 0.007;

constexpr double kGain = 20.0;  // 13 dB
constexpr double kEfficiency = 0.5;
// The quiescent current warms the PA by the same 20 W on either model.
constexpr double kBiasWatts = 20.0;
constexpr double kSinkKelvinPerWatt = 0.6;
constexpr double kJunctionKelvinPerWatt = 0.15;
// Amperes at 4096 counts, so one ampere is about 292 counts.
constexpr double kCurrentFullScale = 14.05;
// The PA's own protection: it trips when the reflected power it must take
// back passes this share of its rated power (20 W on the 60 W model). So a
// mismatch it stands at a low tuning drive trips it at full drive.
constexpr double kTripReflectedShare = 1.0 / 3.0;

// The inverse of countsFor(), apart from rounding. The two laws meet at n = offset, where both
// give 4 k a^2, about 0.40 W on the forward meter.
double meterWatts(const Meter& m, int counts) {
  double n = counts;
  if (n >= m.offset) return m.k * (m.offset + n) * (m.offset + n);
  return 4 * m.k * m.offset * n;
}

const std::complex<double> kJ(0, 1);

// A thin wire of length h above a ground or a counterpoise, as a lossy
// open line: its input impedance at phase length x = beta h. The radiation
// resistance at the current maximum grows from the short-wire law to the
// half-wave value and beyond; referred to the feed point it rises as the
// feed leaves the current maximum. Reactance as the open line's -Z0 cot x,
// limited so the loads stay finite at the anti-resonances.
std::complex<double> wire(double x, double z0, double rMaxHalf, double loss) {
  // Both branches give rMaxHalf at x = pi/2, a quarter wave, so the resistance has no jump there.
  double rMax = x < M_PI / 2 ? rMaxHalf * std::pow(x / (M_PI / 2), 2) : rMaxHalf * (1.0 + 0.35 * (x - M_PI / 2));
  double s = std::sin(x);
  double r = rMax / std::max(s * s, 0.015) + loss;
  // Dividing by |s| lets one floor serve both signs; the last factor puts the sign of s back. A
  // wire shorter than a quarter wave comes out negative, that is capacitive.
  double xr = -z0 * std::cos(x) / std::max(std::abs(s), 0.012) * (s < 0 ? -1.0 : 1.0);
  return {r, std::clamp(xr, -6000.0, 6000.0)};
}

// A load seen through a coaxial line (50 ohm, velocity factor 0.66, loss
// in dB per 100 m at 10 MHz rising with the root of the frequency).
std::complex<double> throughLine(std::complex<double> load, double hz, double metres, double dbPer100mAt10MHz) {
  // 8.686 dB make one neper. The dipole's 4.6 dB per 100 m gives 0.92 dB over its 20 m at 10 MHz,
  // and twice that at 40 MHz.
  double alpha = dbPer100mAt10MHz * std::sqrt(hz / 10e6) / 100.0 / 8.686;  // nepers per metre
  double beta = 2 * M_PI * hz / (0.66 * 299792458.0);
  // The usual line equation with a complex tanh, so loss and phase are handled together. A 50 ohm
  // load comes back as 50 ohm at any length; a mismatch looks milder through a lossy line.
  std::complex<double> t = std::tanh(std::complex<double>(alpha, beta) * metres);
  return 50.0 * (load + 50.0 * t) / (50.0 + load * t);
}

// Keeps to the 12-bit range. The status answer relies on this: each reading must fit its four
// digits.
int clampCounts(double n) { return static_cast<int>(std::lround(std::clamp(n, 0.0, 4095.0))); }

// The inverse of the meter law: 0.2 W forward lies below the 0.40 W crossover and gives 0.2 / (4 k
// a) = 69 counts.
int countsFor(const Meter& m, double watts) {
  if (watts <= 0) return 0;
  // At n = a both laws give 4 k a^2.
  if (watts >= 4 * m.k * m.offset * m.offset) return clampCounts(std::sqrt(watts / m.k) - m.offset);
  return clampCounts(watts / (4 * m.k * m.offset));
}

// A 10 kOhm NTC (B 3950) under a 10 kOhm resistor on a 12-bit converter.
int thermistorCounts(double celsius) {
  double kelvin = celsius + 273.15;
  // Resistance in kOhm. At 25 C it equals the 10 kOhm resistor and reads half scale, about 2048; a
  // hotter sensor has less resistance and so reads lower.
  double r = 10.0 * std::exp(3950.0 * (1.0 / kelvin - 1.0 / 298.15));
  return clampCounts(4095.0 * r / (r + 10.0));
}

// The mask takes the low four bits, so a whole byte can be passed for its low digit and b >> 4 for
// its high one.
char hexDigit(int v) { return "0123456789ABCDEF"[v & 0x0F]; }

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allHex(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// Gives exactly 2 * count digits: bytes missing from the input come out as 00 and surplus ones are
// left out.
std::string hexBytes(const std::string& bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    unsigned char b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    out += hexDigit(b >> 4);
    out += hexDigit(b);
  }
  return out;
}

// Cuts or pads with NUL bytes to the exact width, so fields joined after one another stay at fixed
// places.
std::string fixed(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// Word bits of the capacitor's and the inductor's relays, step bit 0 first.
constexpr int kCapacitorBits[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kInductorBits[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

// Collects scattered relay bits into a step number from 0 to 511. With the capacitor table, word
// 0x00008010 has bits 15 and 4 set, which are steps 0 and 2, giving 1 + 4 = 5.
int gather(uint32_t word, const int (&bits)[9]) {
  int v = 0;
  for (int i = 0; i < 9; i++)
    if (word & (1u << bits[i])) v |= 1 << i;
  return v;
}

}  // namespace

TunerNetwork TunerNetwork::fromWord(uint32_t word) {
  TunerNetwork n;
  n.c = gather(word, kCapacitorBits);
  n.l = gather(word, kInductorBits);
  // Bits 23, 18 and 16, none of which is in the relay tables. Bit 23 alone selects CL and bit 18
  // alone LC; any other mix, or none, is a bypass.
  uint32_t modes = word & 0x00850000;
  n.mode = modes == 0x00800000 ? CL : modes == 0x00040000 ? LC : Bypass;
  return n;
}

namespace {

int lnetMode(TunerNetwork::Mode mode) {
  return mode == TunerNetwork::CL ? LNET_MODE_CL : mode == TunerNetwork::LC ? LNET_MODE_LC : 0;
}

}  // namespace

std::complex<double> TunerNetwork::input(std::complex<double> load, double hz) const {
  return LNetworkInput(lnetMode(mode), LNetworkSteps(c, l), load, hz);
}

std::complex<double> TunerNetwork::input(std::complex<double> load, double hz, const Bridge& built) const {
  if (mode == Bypass) return load;
  return LNetworkInput(lnetMode(mode), built.parts(c, l, hz), load, hz);
}

// The name of a fixed load is not accepted, since such a load needs values and not just a name. On
// failure *out is left as it was.
bool antennaModelNamed(const std::string& name, AntennaModel* out) {
  for (AntennaModel m : {AntennaModel::Dipole, AntennaModel::Vertical, AntennaModel::EndFed, AntennaModel::Dummy}) {
    if (name == antennaModelName(m)) {
      *out = m;
      return true;
    }
  }
  return false;
}

const char* antennaModelName(AntennaModel model) {
  switch (model) {
    case AntennaModel::Dipole:
      return "dipole";
    case AntennaModel::Vertical:
      return "vertical";
    case AntennaModel::EndFed:
      return "endfed";
    case AntennaModel::Dummy:
      return "dummy";
    default:
      return "fixed";
  }
}

std::complex<double> antennaImpedance(AntennaModel model, double hz) {
  const double c = 299792458.0;
  // A counter reading of 0, or anything below 1 kHz, is taken as 1 kHz.
  double f = std::max(hz, 1000.0);
  double k = 2 * M_PI * f / c;
  switch (model) {
    case AntennaModel::Dipole: {
      // Two quarter-wave legs at 7.1 MHz (10.6 m): 73 ohm at resonance.
      double leg = c / 7.1e6 / 4.0;
      // At 7.1 MHz the leg is a quarter wave: no reactance, and 73 + 1.5 = 74.5 ohm before the
      // coax.
      std::complex<double> z = wire(k * leg, 2 * 480.0, 73.0, 1.5);
      return throughLine(z, f, 20.0, 4.6);
    }
    case AntennaModel::Vertical:
      // A quarter wave at about 12.5 MHz, where it shows 36.5 + 10 = 46.5 ohm.
      return wire(k * 6.0, 320.0, 36.5, 10.0);
    case AntennaModel::EndFed:
      // Half a wave at about 7.5 MHz, where the sine goes through zero: the floors in wire() then
      // hold it near 3.8 kOhm and the reactance at the 6 kOhm limit.
      return wire(k * 20.0, 450.0, 36.5, 20.0);
    case AntennaModel::Dummy:
      // 50 ohm with 10 nH in series, which adds about 0.6 ohm of reactance at 10 MHz.
      return {50.0, 2 * M_PI * f * 10e-9};
    default:
      return {50.0, 0.0};
  }
}

double readingSwr(int rawFwd, int rawRefl) {
  double fwd = meterWatts(kForwardMeter, rawFwd);
  // The coupler's leak of the forward wave is taken off, as calibrated.
  double refl = std::max(0.0, meterWatts(kReflectedMeter, rawRefl) - kDirectivityLeak * fwd);
  // Too little forward power for a ratio: 0 then means no reading, and 100 that power comes back
  // all the same.
  if (fwd <= 0.3) return refl > 0.5 ? 100.0 : 0.0;
  if (fwd < refl) return 100.0;
  double rho = std::sqrt(refl / fwd);
  // Equal powers get past the test above and would divide by zero below. With 50 W forward and
  // 12.5 W reflected rho is 0.5 and the SWR 3.
  if (rho >= 1.0) return 100.0;
  return std::min(100.0, (1 + rho) / (1 - rho));
}

// Against 50 ohm: a load of 100 ohm gives gamma 1/3 and SWR 2. Near-total reflection, and z = -50
// where the division fails, give 999.
double swrOf(std::complex<double> z) {
  double gamma = std::abs((z - 50.0) / (z + 50.0));
  if (!std::isfinite(gamma) || gamma >= 0.999) return 999;
  return (1 + gamma) / (1 - gamma);
}

// CRC-8 with the reflected polynomial 0x8C, starting from 0 and taking the low bit first. The
// table is built once, on the first call.
uint8_t frameCrc(const std::string& text) {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) {
      uint8_t r = static_cast<uint8_t>(i);
      for (int b = 0; b < 8; b++) r = (r & 1) ? static_cast<uint8_t>((r >> 1) ^ 0x8C) : static_cast<uint8_t>(r >> 1);
      t[static_cast<size_t>(i)] = r;
    }
    return t;
  }();
  uint8_t crc = 0;
  // The unsigned char matters: a negative char would index outside the table.
  for (unsigned char c : text) crc = table[crc ^ c];
  return crc;
}

AmpModel::AmpModel() { powerUp(); }

// The way out of being held in reset. Drive, antenna loads and temperatures are left alone, since
// they belong to the world around the controller.
void AmpModel::powerUp() {
  pads_ = 0;
  bypass_ = true;
  protect_ = false;
  antenna_ = 1;
  antennaIn_ = 0;
  fan_ = 0;
  fanOutput_ = 1;
  // CL with no relay step set, which passes the load through unchanged.
  tuneWord_ = 0x00800000;
  tuner_ = 1;
  // Input and forward limits at full scale: trips need a count above the limit and counts end at
  // 4095, so these two stay off until "TS" lowers them.
  thresholds_[0] = thresholds_[1] = 4095;
  // On the reflected meter 1500 counts are about 8.5 W.
  thresholds_[2] = 1500;
  // About 12.7 A.
  thresholds_[3] = 3700;
  general_ = "0000000000";
  multiplier_ = id_.multiplier;
  faults_ = 0;
  swrTrip_ = false;
  resetPending_ = true;
  heldInReset_ = false;
}

bool AmpModel::setAntennaSwr(int antenna, double swr) {
  // Written as !(swr >= 1.0) so that NaN is refused as well.
  if (antenna < 1 || antenna > 3 || !(swr >= 1.0)) return false;
  antennaLoad_[antenna - 1] = {50.0 * swr, 0.0};
  // Ends a model chosen earlier, so the load stops following the frequency.
  antennaModel_[antenna - 1] = AntennaModel::Fixed;
  return true;
}

bool AmpModel::setAntennaLoad(int antenna, double ohms, double reactance) {
  if (antenna < 1 || antenna > 3 || !(ohms > 0) || !std::isfinite(ohms) || !std::isfinite(reactance)) return false;
  antennaLoad_[antenna - 1] = {ohms, reactance};
  antennaModel_[antenna - 1] = AntennaModel::Fixed;
  return true;
}

bool AmpModel::setAntennaModel(int antenna, AntennaModel model) {
  if (antenna < 1 || antenna > 3) return false;
  antennaModel_[antenna - 1] = model;
  return true;
}

std::complex<double> AmpModel::antennaLoad(int antenna) const {
  if (antenna < 1 || antenna > 3) return {50.0, 0.0};
  AntennaModel m = antennaModel_[antenna - 1];
  // Worked out anew at each call, so a change of the counter's frequency shows in the next
  // reading.
  return m == AntennaModel::Fixed ? antennaLoad_[antenna - 1] : antennaImpedance(m, counterHz_);
}

// The lower limit keeps the division by sinkSeconds_ in advance() well away from zero.
bool AmpModel::setThermalSeconds(double seconds) {
  if (!(seconds >= 0.1) || !std::isfinite(seconds)) return false;
  sinkSeconds_ = seconds;
  return true;
}

double AmpModel::loadSwr() const {
  return swrOf(TunerNetwork::fromWord(tuneWord_).input(antennaLoad(antenna_), counterHz_, bridge_));
}

// Overrides just what readings() reports. The heat model goes on underneath, so after a release
// the temperatures are those it has reached meanwhile.
void AmpModel::forceTemperatures(double pa, double sink) {
  tempForced_ = true;
  forcedPA_ = pa;
  forcedSink_ = sink;
}

void AmpModel::releaseTemperatures() { tempForced_ = false; }

// Replaces the seven fault bits and does not add to them. Bit 7 is the reset flag, which can be
// raised here but not lowered.
void AmpModel::setFaultBits(uint8_t bits) {
  faults_ = bits & 0x7F;
  if (bits & 0x80) resetPending_ = true;
}

// The mask leaves out 0x20, the input over-drive fault: it is reported but does not stop the
// amplifier.
bool AmpModel::amplifying() const { return !bypass_ && !protect_ && !swrTrip_ && (faults_ & 0x5F) == 0; }

AmpReadings AmpModel::readings(double now) {
  advance(now);
  AmpReadings r;
  double padDb = ((pads_ & 2) ? 3.0 : 0.0) + ((pads_ & 1) ? 2.0 : 0.0);
  double drive = std::max(0.0, drive_);
  double swr = loadSwr();
  double rho = (swr - 1.0) / (swr + 1.0);
  // Amplifying, the PA folds back at once when the drive makes more
  // reflected power than it stands.
  if (amplifying() && drive > 0) {
    double in = drive * std::pow(10.0, -padDb / 10.0);
    double wouldBe = ratedWatts() * std::tanh(kGain * in / ratedWatts());
    if (wouldBe * rho * rho > kTripReflectedShare * ratedWatts()) swrTrip_ = true;
  }
  double out = 0, dc = 0;
  if (amplifying()) {
    double in = drive * std::pow(10.0, -padDb / 10.0);
    out = ratedWatts() * std::tanh(kGain * in / ratedWatts());
    dc = out / kEfficiency;
  } else {
    // The bypass relay hands the drive straight to the antenna; without
    // drive there is no forward power at all.
    out = drive;
  }
  r.loadSwr = swr;
  r.powerOut = out;
  r.powerRefl = out * rho * rho;
  const double v0 = supplyVolts(), ohms = supplyOhms();
  double bias = biased() ? kBiasWatts / v0 : 0.0;
  // The supply sags with the current it delivers: V = V0 - R I, P = V I.
  double current = bias;
  if (dc > 0) current += (v0 - std::sqrt(v0 * v0 - 4 * ohms * dc)) / (2 * ohms);
  r.current = current;
  r.supply = v0 - ohms * current;
  r.tempPA = tempForced_ ? forcedPA_ : tempPA_;
  r.tempSink = tempForced_ ? forcedSink_ : tempSink_;

  r.rawIn = countsFor(kInputMeter, drive);
  // The meters read through the bridge; the protection below sees what they read.
  double readFwd = r.powerOut, readRefl = r.powerRefl;
  bridge_.read(&readFwd, &readRefl, kDirectivityLeak);
  r.rawFwd = countsFor(kForwardMeter, readFwd);
  r.rawRefl = countsFor(kReflectedMeter, readRefl);
  r.rawCurrent = clampCounts(current / kCurrentFullScale * 4096.0);
  r.rawTempPA = thermistorCounts(r.tempPA);
  r.rawTempSink = thermistorCounts(r.tempSink);
  r.rawPeak = clampCounts(std::sqrt(r.powerOut / kForwardMeter.k));
  r.swr = readingSwr(r.rawFwd, r.rawRefl);

  // The controller's own protection, against the thresholds it was sent.
  if (amplifying()) {
    if (r.rawRefl > thresholds_[2]) swrTrip_ = true;
    if (r.rawIn > thresholds_[0]) faults_ |= 0x20;
    if (r.rawFwd > thresholds_[1]) faults_ |= 0x04;
    if (r.rawCurrent > thresholds_[3]) faults_ |= 0x01;
  }

  r.status[0] = static_cast<uint8_t>(((pads_ & 2) ? 0x08 : 0) | ((pads_ & 1) ? 0x04 : 0));
  r.status[1] = static_cast<uint8_t>((drive > 0 ? 0x01 : 0) | (swrTrip_ ? 0x02 : 0) |
                                     (protect_ || swrTrip_ || faults_ ? 0x04 : 0) | (bypass_ ? 0x08 : 0));
  r.status[2] = static_cast<uint8_t>(faults_ | (resetPending_ ? 0x80 : 0));
  r.status[3] = 0;
  return r;
}

void AmpModel::advance(double now) {
  if (lastAdvance_ < 0) lastAdvance_ = now;
  double dt = std::min(now - lastAdvance_, 5.0);
  lastAdvance_ = now;
  if (dt <= 0) return;
  double out = 0, dc = 0;
  if (amplifying() && drive_ > 0) {
    double padDb = ((pads_ & 2) ? 3.0 : 0.0) + ((pads_ & 1) ? 2.0 : 0.0);
    out = ratedWatts() * std::tanh(kGain * drive_ * std::pow(10.0, -padDb / 10.0) / ratedWatts());
    dc = out / kEfficiency;
  }
  double dissipated = dc - out + (biased() ? kBiasWatts : 0.0);
  // The fan lowers the sink's thermal resistance up to fivefold.
  double rth = kSinkKelvinPerWatt / (1.0 + fan_ / 25.0);
  double target = ambient_ + dissipated * rth;
  tempSink_ += (target - tempSink_) * (1.0 - std::exp(-dt / sinkSeconds_));
  tempPA_ = tempSink_ + dissipated * kJunctionKelvinPerWatt;
}

std::string AmpModel::statusAnswer(double now) {
  AmpReadings r = readings(now);
  char text[64];
  // Status byte 2 goes out low digit first, so 0x81 is sent as "18". The other status bytes send
  // just their low digit.
  std::snprintf(text, sizeof text, "ST%c%c%04d%04d%04d%04d%04d%04d%c%c%c0%04d;", hexDigit(r.status[0]),
                hexDigit(r.status[1]), r.rawIn, r.rawFwd, r.rawRefl, r.rawCurrent, r.rawTempPA, r.rawTempSink,
                hexDigit(r.status[2]), hexDigit(r.status[2] >> 4), hexDigit(r.status[3]), r.rawPeak);
  return text;
}

// Answers are padded with zero bytes to the page's fixed size. answer() lets through pages 0 to 3
// only, so the default case is page 3.
std::string AmpModel::pageAnswer(int page) const {
  std::string bytes;
  size_t count = 0;
  switch (page) {
    case 0:
      bytes = fixed(id_.serial, 16) + fixed(id_.company, 16);
      count = 32;
      break;
    case 1:
      bytes = fixed(id_.hardware, 8);
      count = 32;
      break;
    case 2:
      bytes = std::string{id_.region, id_.model} + "BENCH0";
      count = 8;
      break;
    default:
      // The current multiplier and not the one in id_, so a value set with "CM" can be read back
      // until the next power-up.
      bytes = fixed(multiplier_, 11);
      count = 11;
      break;
  }
  return "ER000" + std::to_string(page) + hexBytes(bytes, count) + ";";
}

// Splits a command into two letters and an argument: "FN1050;" gives "FN" and "1050". An accepted
// setting is mostly echoed as it came; a refusal is the letters with "?;" and leaves the settings
// untouched. An empty string means no answer at all.
std::string AmpModel::answer(const std::string& command, double now) {
  if (heldInReset_) return "";
  if (command.size() < 3 || command.back() != ';') return "??;";
  std::string letters = command.substr(0, 2);
  std::string arg = command.substr(2, command.size() - 3);
  std::string refuse = letters + "?;";
  char buf[64];

  if (letters == "ST" && arg.empty()) return statusAnswer(now);
  if (letters == "FM" && arg.empty()) {
    std::snprintf(buf, sizeof buf, "FM0%011u;", counterHz_);
    return buf;
  }
  // Padded with blanks or cut to exactly seven characters.
  if (letters == "VS" && arg == "M") return "VSM" + (id_.version + "       ").substr(0, 7) + ";";
  if (letters == "ER" && arg.size() == 4 && arg.compare(0, 3, "000") == 0 && arg[3] >= '0' && arg[3] <= '3')
    return pageAnswer(arg[3] - '0');
  if (letters == "CP" && arg == "FFFF") {
    clearProtection();
    return command;
  }
  if (letters == "MP" && (arg == "0" || arg == "1")) {
    protect_ = arg == "1";
    return command;
  }
  if (letters == "AB" && (arg == "0" || arg == "1")) {
    bypass_ = arg == "1";
    return command;
  }
  if (letters == "AT" && arg.size() == 2 && (arg[0] == '0' || arg[0] == '1') && (arg[1] == '0' || arg[1] == '1')) {
    // The first digit switches the 3 dB pad and the second the 2 dB pad: "AT10;" stores 2.
    pads_ = (arg[0] == '1' ? 2 : 0) | (arg[1] == '1' ? 1 : 0);
    return command;
  }
  if (letters == "SA" && (arg == "1" || arg == "2" || arg == "3")) {
    antenna_ = arg[0] - '0';
    return command;
  }
  if (letters == "AN" && arg.size() == 1 && allDigits(arg)) {
    antennaIn_ = arg[0] - '0';
    return command;
  }
  if (letters == "TU") {
    if (arg == "0" || arg == "1") tuner_ = arg[0] - '0';
    // Setting and asking give the same answer, so the sender sees the value now in force.
    if (arg.empty() || arg == "0" || arg == "1") return "TU" + std::to_string(tuner_) + ";";
    return refuse;
  }
  if (letters == "MT") {
    if (arg.empty()) {
      std::snprintf(buf, sizeof buf, "MT1%08X;", tuneWord_);
      return buf;
    }
    if (arg.size() == 9 && arg[0] == '1' && allHex(arg.substr(1))) {
      // The length check keeps this to eight hex digits, which fit 32 bits exactly.
      tuneWord_ = static_cast<uint32_t>(std::strtoul(arg.substr(1).c_str(), nullptr, 16));
      return command;
    }
    return refuse;
  }
  if (letters == "FA" && arg.size() == 11 && allDigits(arg)) return command;
  if (letters == "FS" && arg.size() == 5 && allDigits(arg)) {
    freqSensIn_ = arg[0] - '0';
    freqPeriod_ = std::atoi(arg.substr(1).c_str());
    return command;
  }
  if ((letters == "TS" || letters == "PS") && arg.size() == 16 && allDigits(arg)) {
    int* into = letters == "TS" ? thresholds_ : ps_;
    // Four fields of four digits. For "TS" they are the limits for input, forward, reflected and
    // current, in the order readings() uses them.
    for (int i = 0; i < 4; i++) into[i] = std::atoi(arg.substr(static_cast<size_t>(4 * i), 4).c_str());
    return command;
  }
  if (letters == "FN" && arg.size() == 4 && (arg[0] == '1' || arg[0] == '2') && allDigits(arg)) {
    int percent = std::atoi(arg.substr(1).c_str());
    // Checked before either value is stored, so a refused command leaves the fan as it was.
    if (percent > 100) return refuse;
    fanOutput_ = arg[0] - '0';
    fan_ = percent;
    return command;
  }
  if (letters == "GM" && arg.size() == 8 && allDigits(arg)) {
    gm_[0] = std::atoi(arg.substr(0, 4).c_str());
    gm_[1] = std::atoi(arg.substr(4).c_str());
    return command;
  }
  if (letters == "GS") {
    if (arg.empty()) return "GS" + general_ + ";";
    if (arg.size() == 10) {
      general_ = arg;
      return command;
    }
    return refuse;
  }
  if (letters == "SF") {
    if (arg.empty()) {
      std::snprintf(buf, sizeof buf, "SF30000%02X;", filter_);
      return buf;
    }
    if (arg.size() == 7 && arg.compare(0, 5, "30000") == 0 && allHex(arg.substr(5))) {
      filter_ = static_cast<int>(std::strtol(arg.substr(5).c_str(), nullptr, 16));
      return command;
    }
    return refuse;
  }
  if (letters == "SE" && arg.size() == 5 && arg[0] == '1' && allDigits(arg)) return "SE1;";
  if (letters == "MR" && (arg == "0" || arg == "1")) {
    if (arg == "0") resetPending_ = false;
    // Held in reset, the controller answers this last time and then
    // nothing until it is powered up again.
    if (arg == "1") heldInReset_ = true;
    return command;
  }
  if (letters == "CM" && arg.size() == 11) {
    char* end = nullptr;
    double m = std::strtod(arg.c_str(), &end);
    // The whole argument must be a number between 0 and 2, both excluded, such as "1.000000000";
    // NaN fails the comparisons. The text itself is kept, so it is read back exactly as sent.
    if (end == arg.c_str() + arg.size() && m > 0 && m < 2) {
      multiplier_ = arg;
      return command;
    }
    return refuse;
  }
  return refuse;
}

std::string AmpModel::describe(double now) {
  AmpReadings r = readings(now);
  char text[768];
  std::snprintf(text, sizeof text,
                "drive %.1f out %.1f refl %.2f current %.2f supply %.1f pa %.1f sink %.1f ambient %.1f fan %d "
                "antenna %d attenuator %d bypass %d protect %d tune %08X swr %.2f load-swr %.2f filter %02X "
                "status %X%X%02X%X counter %u model %s raw-fwd %d raw-refl %d rating %d bridge %s",
                drive_, r.powerOut, r.powerRefl, r.current, r.supply, r.tempPA, r.tempSink, ambient_, fan_, antenna_,
                pads_, bypass_ ? 1 : 0, protect_ ? 1 : 0, tuneWord_, r.swr, r.loadSwr, filter_, r.status[0],
                r.status[1], r.status[2], r.status[3], counterHz_, antennaModelName(antennaModel_[antenna_ - 1]),
                r.rawFwd, r.rawRefl, static_cast<int>(ratedWatts()), bridge_.describe().c_str());
  return text;
}

}  // namespace bench
