// The amplifier as its controller sees it, for the simulated controller:
// what the commands set (attenuator pads, bypass, antenna, fan, tune word,
// receive filter, protection thresholds, ...), a small physical model that
// turns the drive from the transceiver into the meter readings (gain,
// pads, the load of each antenna seen through the tuner's L network at the
// counter's frequency, PA current, a supply that sags under load, PA and
// heat-sink temperatures that follow the dissipation, the fan and the
// room), and the latched protection and fault bits. It answers one command text at a time; the
// framing around it belongs to AmpController.
//
// Written from the protocol's description, sharing nothing with the
// controller program, so that each side checks the other.
#pragma once

#include <complex>
#include <cstdint>
#include <string>

#include "Bridge.h"

namespace bench {

struct AmpIdentity {
  std::string version = "1.2.3.4";  // 7 characters
  std::string serial = "SIM-000042";
  std::string company = "hfamp bench";
  std::string hardware = "HW 2.1";
  char region = '0';                       // '0' EU, '1' USA
  char model = '0';                        // '0' 60 W, '1' 120 W
  std::string multiplier = "1.000000000";  // 11 characters
};

// The meter readings and status bytes of one status answer.
struct AmpReadings {
  int rawIn = 0, rawFwd = 0, rawRefl = 0, rawCurrent = 0, rawTempPA = 0, rawTempSink = 0, rawPeak = 0;
  uint8_t status[4] = {};
  double powerOut = 0, powerRefl = 0, current = 0, supply = 0, tempPA = 0, tempSink = 0;
  // The SWR the readings give, as a controller computes it from rawFwd and
  // rawRefl (0 without forward power), and the true SWR the amplifier's
  // output sees (the antenna through the tuner).
  double swr = 0;
  double loadSwr = 1;
};

// The tuner: an L network of a shunt capacitor of C steps and a series
// inductor of L steps, the capacitor on the amplifier's side (CL, word bit
// 23) or on the antenna's (LC, bit 18), or no network (bypass, bit 16; a
// word with no or several mode bits is taken as bypass too). The steps are
// gathered from the word's bits as the controller's relays are wired.
// The physics is the tuner's own (tuner/LNetwork.h); the parts are the
// ideal steps, or those a bridge's tuner is built of.
struct TunerNetwork {
  enum Mode { Bypass, CL, LC };
  Mode mode = Bypass;
  int c = 0, l = 0;  // 0..511

  static TunerNetwork fromWord(uint32_t word);
  // The impedance at the amplifier's side with load on the antenna's side.
  std::complex<double> input(std::complex<double> load, double hz) const;
  std::complex<double> input(std::complex<double> load, double hz, const Bridge& built) const;
};

// The SWR of an impedance against 50 ohms.
double swrOf(std::complex<double> z);

// What hangs on an antenna socket. A fixed load is the same at every
// frequency; the models change with it, as real antennas do:
//   dipole    a 40 m half-wave dipole (resonant at 7.1 MHz) at the end of
//             20 m of RG-58, whose loss and length turn its impedance
//             round with frequency;
//   vertical  a 6 m vertical against a few radials (10 ohm of ground
//             loss): short and capacitive below 12 MHz, long above;
//   endfed    a 20 m wire fed at one end against ground: high impedance
//             near its half-wave multiples, low near the odd quarters;
//   dummy     a 50 ohm dummy load with its connection's 10 nH.
enum class AntennaModel { Fixed, Dipole, Vertical, EndFed, Dummy };
bool antennaModelNamed(const std::string& name, AntennaModel* out);
const char* antennaModelName(AntennaModel model);
std::complex<double> antennaImpedance(AntennaModel model, double hz);

// The SWR a controller computes from a status answer's raw forward and
// reflected readings with the meters' calibration: 0 without forward power
// (100 when reflected power shows anyway), 100 at most. It carries the
// readings' quantisation.
double readingSwr(int rawFwd, int rawRefl);

class AmpModel {
 public:
  AmpModel();

  // The answer text (without CRC) to one command text (without CRC, with
  // its ';'), at time `now` (seconds, monotonic). Empty when the
  // controller, held in reset, answers nothing.
  std::string answer(const std::string& command, double now);

  // What the bench sets.
  void setCounter(uint32_t hz) { counterHz_ = hz; }
  void setDrive(double watts) { drive_ = watts; }
  // A resistive load of 50 x swr ohms.
  bool setAntennaSwr(int antenna, double swr);
  // Any load (resistance above 0), the same at every frequency.
  bool setAntennaLoad(int antenna, double ohms, double reactance);
  // One of the antenna models on antenna 1..3.
  bool setAntennaModel(int antenna, AntennaModel model);
  // The load on an antenna socket at the counter's frequency.
  std::complex<double> antennaLoad(int antenna) const;
  uint32_t tuneWord() const { return tuneWord_; }
  // The true SWR at the amplifier's output: the selected antenna through the tuner.
  double trueSwr() const { return loadSwr(); }
  // The room the heat sink gives its heat to (°C), and the sink's time
  // constant (seconds; short ones let a test heat and cool the amplifier
  // in moments).
  void setAmbient(double celsius) { ambient_ = celsius; }
  bool setThermalSeconds(double seconds);
  void forceTemperatures(double pa, double sink);
  void releaseTemperatures();
  // The tuner and the bridge as built (all ideal at start).
  void setBridge(const BridgeFaults& faults) { bridge_.set(faults); }
  const Bridge& bridge() const { return bridge_; }
  // Latches status byte 2's fault bits (bit 7: a controller reset).
  void setFaultBits(uint8_t bits);
  void tripSwr() { swrTrip_ = true; }
  // What "CPFFFF" clears: the SWR trip and the latched faults.
  void clearProtection() {
    swrTrip_ = false;
    faults_ = 0;
  }
  // A power cycle of the controller: everything it was told is lost, and
  // it reports the reset until told "MR0".
  void powerUp();

  // The readings as they stand at `now`.
  AmpReadings readings(double now);
  // A one-line summary for the control channel.
  std::string describe(double now);

  int fanPercent() const { return fan_; }
  const AmpIdentity& identity() const { return id_; }

 private:
  void advance(double now);
  std::string statusAnswer(double now);
  std::string pageAnswer(int page) const;
  bool amplifying() const;
  // The PA draws its bias only while it is in line and not protected.
  bool biased() const { return !bypass_ && !protect_; }
  double loadSwr() const;
  double ratedWatts() const { return id_.model == '1' ? 120.0 : 60.0; }
  // The 60 W model runs from a 13.8 V supply (its board reads the supply
  // up to 21.6 V, and the panel takes more than 20 V for no reading), the
  // 120 W model from 50 V (read up to 63.8 V).
  double supplyVolts() const { return id_.model == '1' ? 50.0 : 13.8; }
  double supplyOhms() const { return id_.model == '1' ? 0.15 : 0.04; }

  AmpIdentity id_;

  // Set by the bench.
  uint32_t counterHz_ = 14070000;
  double drive_ = 0;
  std::complex<double> antennaLoad_[3] = {{65, 0}, {90, 0}, {175, 0}};  // SWR 1.3, 1.8, 3.5
  AntennaModel antennaModel_[3] = {AntennaModel::Fixed, AntennaModel::Fixed, AntennaModel::Fixed};
  double ambient_ = 25;
  double sinkSeconds_ = 20;
  bool tempForced_ = false;
  double forcedPA_ = 0, forcedSink_ = 0;

  // Set by commands.
  int pads_ = 0;  // bit 1 the 3 dB pad, bit 0 the 2 dB pad
  bool bypass_ = true;
  bool protect_ = false;
  int antenna_ = 1;  // 1..3
  int antennaIn_ = 0;
  int fan_ = 0;
  int fanOutput_ = 1;
  uint32_t tuneWord_ = 0x00800000;
  int tuner_ = 1;
  int thresholds_[4] = {4095, 4095, 1500, 3700};
  int ps_[4] = {0, 0, 0, 0};
  int gm_[2] = {0, 0};
  int freqSensIn_ = 0, freqPeriod_ = 0;
  int filter_ = 0;
  std::string general_ = "0000000000";
  std::string multiplier_ = "1.000000000";
  bool resetPending_ = true;
  bool heldInReset_ = false;

  Bridge bridge_;

  // Latched protection.
  uint8_t faults_ = 0;  // status byte 2, bits 0..6
  bool swrTrip_ = false;

  // Thermal state.
  double tempSink_ = 25, tempPA_ = 25;
  double lastAdvance_ = -1;
};

// CRC-8 of the Dallas 1-Wire bus (reflected 0x31), as the frames carry it.
uint8_t frameCrc(const std::string& text);

}  // namespace bench
