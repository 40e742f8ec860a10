// The simulated amplifier controller: the far end of ROOT/dev/ttyAMA0, a
// pseudo-terminal. It takes frames (two lower-case hexadecimal CRC digits,
// the command text, ';'), checks each CRC, and answers from AmpModel with
// the CRC in upper case. Every frame in each direction goes to
// ROOT/var/log/amp-wire.log, one line each:
//   2024-05-01 12:00:00.123456 -> 4dST;
//   2024-05-01 12:00:00.123789 <- 96ST00....;
// with a note after the frame where something was done to it:
// "(bad crc)", "(silent)", "(refused)", "(crc corrupted)", "(no frame)".
//
// The SWR in "state" is what the status answer's raw forward and reflected
// readings give (as quantised as a controller sees it; load-swr is the
// true one). The PA trips its SWR protection when the drive makes more
// reflected power than a third of its rating (20 W on the 60 W model), or more
// than the controller's reflected threshold; without drive there is no
// forward power.
//
// Control verbs ("hfamp-bench ctl ROOT amp VERB ..."):
//   freq HZ                    the frequency counter's reading
//   drive WATTS                carrier at the input (0: receive)
//   antenna-swr N RATIO        a resistive load of that SWR on antenna N (1..3)
//   antenna-load N OHMS X      any load on antenna N: resistance and reactance,
//                              the same at every frequency
//   antenna-model N NAME       an antenna whose load follows the counter's
//                              frequency: dipole (40 m, on 20 m of coax),
//                              vertical (6 m), endfed (20 m wire), dummy
//   ambient C                  the room temperature the heat sink settles to
//   thermal-tau SECONDS        the heat sink's time constant (20 s at start)
//   temp PA SINK | temp auto   force the two temperatures, or follow the model
//   fault silence SECONDS      answer nothing for that long
//   fault crc RATE             corrupt that share (0..1) of the answers' CRCs
//   fault refuse COUNT         refuse the next COUNT commands ("XX?;")
//   fault reset                power-cycle the controller (reset bit until "MR0")
//   fault bits HEX             latch status byte 2's bits (cleared by "CPFFFF")
//   fault swr                  trip the SWR protection
//   fault clear                end every injection and latched fault (a reset
//                              is still reported until "MR0")
//   noise REL                  relative Gaussian noise on the forward and the
//                              reflected meter (0.02: 2 %)
//   glitch RATE                chance per reading of a false one, of each kind:
//                              three times the SWR, a third of it, both meters 0
//   stray-pf PF                stray capacitance across the tuner's capacitor bank
//   stray-nh NH                stray inductance in series with its inductor bank
//   tolerance REL              each relay's part off by up to that share
//   inductor-q Q               the inductor bank's Q (0: no loss)
//   bridge ideal               all of these off again
//   state                      the model and the frame counters, one line
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "AmpModel.h"
#include "Peer.h"
#include "PeerThread.h"
#include "Pty.h"

namespace bench {

class AmpController : public Peer {
 public:
  AmpController() = default;
  ~AmpController() override { stop(); }

  std::string name() const override { return "amp"; }
  int start(Station& station, std::string* error) override;
  void stop() override;
  std::string control(const std::vector<std::string>& args) override;

  // The device link the peer makes, relative to the root.
  static constexpr const char* kDevice = "dev/ttyAMA0";

 private:
  void run(int wakeFd, const std::atomic<bool>& stopping);
  void onBytes(const char* data, size_t n);
  void onFrame(const std::string& frame);
  void send(const std::string& text, const char* note);
  void wire(const char* direction, const std::string& frame, const char* note);
  std::string fault(const std::vector<std::string>& args, double now);
  // The bridge's and the tuner's faults (noise, glitch, stray-pf, ...); ""
  // for a verb that is not one of them.
  std::string bridge(const std::vector<std::string>& args);

  Station* station_ = nullptr;
  Pty line_;
  WireLog wire_;
  PeerThread thread_;

  // Everything below is guarded by lock_ (the I/O thread and control()).
  std::mutex lock_;
  AmpModel model_;
  std::string pending_;
  double silentUntil_ = 0;
  double crcRate_ = 0;
  int refuse_ = 0;
  std::mt19937 random_{20240501};
  uint64_t framesIn_ = 0, framesOut_ = 0, badIn_ = 0, corruptedOut_ = 0, unanswered_ = 0;
};

}  // namespace bench
