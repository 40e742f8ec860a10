// A Yaesu FT-817 behind ROOT/dev/RUMO817, speaking its binary CAT: five
// bytes per command, the opcode last. It answers the frequency-and-mode
// read (0x03: four packed-BCD bytes of 10 Hz units, most significant
// first, then the mode) and the reads a CAT program sends when it opens
// the radio (receive status 0xE7, transmit status 0xF7, EEPROM 0xBB,
// transmit metering 0xBD), and takes frequency (0x01), mode (0x07), PTT
// (0x08, 0x88), lock (0x00, 0x80), power (0x0F, 0x8F) and VFO toggle
// (0x81), each acknowledged with one 0x00 byte; unknown opcodes get
// nothing. Every command and answer goes to
// ROOT/var/log/ft817-wire.log as hexadecimal bytes:
//   2024-05-01 12:00:00.123456 -> 00 00 00 00 03
//   2024-05-01 12:00:00.123501 <- 01 40 70 00 01
//
// Control verbs ("hfamp-bench ctl ROOT trx817 VERB ..."):
//   freq HZ                 the frequency (10 Hz steps)
//   mode N                  the mode byte (0 LSB, 1 USB, 2 CW, ...)
//   fault silence SECONDS   answer nothing for that long
//   fault bcd               answer the frequency with a bad BCD byte (0x4A)
//   fault short             answer the frequency read with 3 bytes only
//   fault clear             answer normally again
//   state                   one line: frequency, mode, PTT, counters
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Peer.h"
#include "PeerThread.h"
#include "Pty.h"

namespace bench {

class Ft817 : public Peer {
 public:
  Ft817() = default;
  ~Ft817() override { stop(); }

  std::string name() const override { return "trx817"; }
  int start(Station& station, std::string* error) override;
  void stop() override;
  std::string control(const std::vector<std::string>& args) override;

 private:
  void run(int wakeFd, const std::atomic<bool>& stopping);
  void onCommand(const std::string& cmd);
  void wire(const char* direction, const std::string& bytes);

  Pty line_;
  WireLog wire_;
  PeerThread thread_;

  // Guarded by lock_.
  std::mutex lock_;
  uint32_t freq_ = 7074000;
  int mode_ = 1;
  bool ptt_ = false, locked_ = false;
  double silentUntil_ = 0;
  bool badBcd_ = false, shortAnswer_ = false;
  std::string pending_;
  uint64_t commands_ = 0, reads_ = 0, unknown_ = 0;
};

}  // namespace bench
