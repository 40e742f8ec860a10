// The front panel of the simulated station: the six buttons and the
// readings of the supervisor microcontroller (the Tiny), held in a small
// shared file that the controller's simulated GPIO block maps
// (ROOT/var/bench/panel). The bench writes the button levels and the
// readings; the controller's side counts its level reads and marks the
// power-off command, on which the bench cuts the power: it kills hfamp
// without warning, as the Tiny switching the supply off would.
//
// File layout, 64 bytes:
//   0..3   "PNL1"
//   4      buttons held, bit n-1 for button n
//   5      power-off command received (the controller's side writes 1)
//   8..15  Tiny readings, 16-bit little-endian: version, 12 V, 15 V, supply
//   16..19 the controller's level reads so far
//   20..23 state commands received, 24 the last one
//
// Control verbs ("hfamp-bench ctl ROOT button VERB ..."); BUTTONS is one
// button 1..6 or several joined by commas ("4,5,6") pressed together:
//   press BUTTONS            a short press (held 0.1 s and until seen)
//   hold BUTTONS SECONDS     held for that long, then released
//   down BUTTONS / up BUTTONS   press or release and leave it so
//   state                    held buttons, reads, state commands, power
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Peer.h"

namespace bench {

// Creates ROOT/var/bench/panel when it is missing (the layout does this,
// so that every station root is a bench to the controller's GPIO door).
int layoutPanel(const std::filesystem::path& root, std::string* error);

class Panel : public Peer {
 public:
  Panel() = default;
  ~Panel() override { stop(); }

  std::string name() const override { return "button"; }
  int start(Station& station, std::string* error) override;
  void stop() override;
  std::string control(const std::vector<std::string>& args) override;

  // The button levels as a bit mask (bit n-1 = button n held); the web
  // panel and the verbs both come here.
  void setButtons(uint8_t held);
  uint8_t buttons() const;

 private:
  void run();
  uint32_t reads() const;
  bool waitReads(uint32_t from, uint32_t count, double minSeconds);
  void powerCheck();
  void supplyUpdate();

  Station* station_ = nullptr;
  uint8_t* map_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> powerCut_{false};
};

}  // namespace bench
