// The transceiver's USB I/Q device, as the bench feeds it: hfamp's USB door
// on a station root serves a simulated device that reads what to send from
// ROOT/var/bench/iq, which this peer writes (aside, then renamed): the ids
// of the root's opt/set/usbid.txt (the same ids the transceiver's sysfs
// entry carries), its answers to the control requests (serial number,
// versions, calibration offsets), its rate, and the tones and noise the
// samples carry.
//
// Levels are in dB below full scale (dBFS). The device's global offset is
// set so that the spectrum line shows a tone at its own level: a -30 dBFS
// tone reads -30 (the byte 162). Noise is white, LEVEL its total power;
// its floor in the line sits about 33 dB (854 bins) or 36 dB (1706 bins)
// below that, one bin's share.
//
// Control verbs ("hfamp-bench ctl ROOT iq VERB ..."):
//   tone HZ LEVEL    a tone HZ from the centre (signed, |HZ| below half the
//                    rate), replacing one at the same HZ
//   noise LEVEL|off  white noise of that total power, or none
//   clear            no tones, no noise
//   stream on|off    blocks flow, or stop (transfers then time out)
//   state            one line: ids, rate, stream, noise, tones
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Peer.h"

namespace bench {

// The maker's vendor and transceiver ids, four hex digits each, from the
// root's opt/set/usbid.txt or its defaults (04b4, 00f1).
struct UsbIdText {
  std::string vendor = "04b4", product = "00f1";
};
UsbIdText transceiverUsbIds(const Station& station);

class IqDevice : public Peer {
 public:
  std::string name() const override { return "iq"; }
  int start(Station& station, std::string* error) override;
  void stop() override {}
  std::string control(const std::vector<std::string>& args) override;

  static constexpr double kRate = 192000;

 private:
  struct Tone {
    double hz, level;
  };
  std::string fileText() const;
  int write(std::string* error);

  Station* station_ = nullptr;
  std::mutex lock_;
  UsbIdText ids_;
  bool stream_ = true;
  bool noiseOn_ = true;
  double noise_ = -100;
  std::vector<Tone> tones_{{15000, -30}, {-40000, -60}};
};

}  // namespace bench
