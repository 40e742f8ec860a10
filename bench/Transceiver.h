// The maker's transceiver as the amplifier sees it:
//  - its EXT IO line behind ROOT/dev/RUMOSER: every 100 ms a parameter
//    block (the two VFOs take turns, with modes, the transmit flag and the
//    receiver's levels) and a spectrum line of 1024 levels; it acts on
//    "RX;" (back to receive), "TU120;TX2;" (a tune carrier: the bench's
//    amplifier sees drive) and "TQnnnn;" (drive level in mW, 1 W at
//    start);
//  - its CAT port among three USB serial ports, ROOT/dev/ttyUSB0 (the
//    transceiver: "DT;" -> "DT001;", "FA;", "FB;", "MD;", "IF;", "FA...;"
//    and "FB...;" set the VFOs, "TX;" and "RX;" key it), ttyUSB1 (another device, answering "?;")
//    and ttyUSB2 (silent), so that a search from the last port to the
//    first meets all three;
//  - its USB presence: ROOT/sys/bus/usb/devices/1-1.3 (the transceiver,
//    with the ids of the root's usbid.txt, 04b4:00f1 without one) and 1-1.4
//    (its sound interface, 0d8c:01af), as sysfs has them, which the lsusb
//    stand-in lists too (its I/Q stream is the peer "iq", IqDevice.h).
// Frames in each direction go to ROOT/var/log/trx-wire.log, one line each:
//   2024-05-01 12:00:00.123456 serial -> TQ0500;
//   2024-05-01 12:00:00.123789 ttyUSB0 -> DT;
//   2024-05-01 12:00:00.123801 ttyUSB0 <- DT001;
// (parameter blocks and spectrum lines are counted, not logged).
//
// Control verbs ("hfamp-bench ctl ROOT trx VERB ..."):
//   freq HZ                 the active VFO's frequency (the amplifier's
//                           counter reads it too, as does a VFO change)
//   vfo A|B                 which VFO is active
//   mode N                  the active VFO's mode (0..15)
//   tx on|off               transmit (the amplifier sees the drive) or receive
//   silence SECONDS         send nothing for that long
//   usb transceiver on|off  the transceiver on USB, or unplugged
//   usb audio on|off        its sound interface on USB, or unplugged
//   cat on|off              its CAT port answers, or stays silent
//   state                   one line: VFOs, mode, transmit, drive, counters
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "Peer.h"
#include "PeerThread.h"
#include "Pty.h"

namespace bench {

class Transceiver : public Peer {
 public:
  Transceiver() = default;
  ~Transceiver() override { stop(); }

  std::string name() const override { return "trx"; }
  int start(Station& station, std::string* error) override;
  void stop() override;
  std::string control(const std::vector<std::string>& args) override;

  static constexpr int kCatPorts = 3;

 private:
  void run(int wakeFd, const std::atomic<bool>& stopping);
  void onSerialText(const std::string& command);
  void onCatText(int port, const std::string& command);
  std::string parameterBlock(int blockVfo);
  std::string spectrumLine();
  void wire(const std::string& where, const char* direction, const std::string& text);
  // Tells the bench's amplifier what drive it sees; never called under lock_.
  void driveAmplifier(double watts);
  // The amplifier's frequency counter reads what the transceiver is tuned
  // to, so the bench's antenna models see the band; never under lock_.
  void tellCounter(uint32_t hz);
  double carrierWatts() const;
  int usbDevice(const char* dir, const char* vendor, const char* product, const char* text, bool on,
                std::string* error);
  int usbDevice(const char* dir, bool on, std::string* error);

  Station* station_ = nullptr;
  Pty serial_;
  Pty cat_[kCatPorts];
  WireLog wire_;
  PeerThread thread_;

  // Guarded by lock_ (the I/O thread and control()).
  std::mutex lock_;
  uint32_t vfo_[2] = {14074000, 7074000};
  int mode_[2] = {2, 2};
  int active_ = 0;
  bool tx_ = false;        // transmitting, from the control verb
  bool carrier_ = false;   // the tune carrier asked for on the EXT IO line
  int driveLevel_ = 1000;  // mW of its carrier
  double silentUntil_ = 0;
  bool catAnswers_ = true;
  bool usbTransceiver_ = true, usbAudio_ = true;
  std::string serialPending_;
  std::string catPending_[kCatPorts];
  uint64_t blocks_ = 0, lines_ = 0, commands_ = 0;
  std::string lastCommand_;
  int blockVfo_ = 0;
  std::mt19937 random_{817};
};

}  // namespace bench
