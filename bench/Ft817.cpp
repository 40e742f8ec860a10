/*
 * Plays the radio's end of the CAT line. A thread gathers incoming bytes into five-byte commands,
 * and each one changes or reads the radio's state, is logged and, unless silenced or unknown,
 * answered. Control requests set the same state and the faults from outside, so both paths hold
 * one lock while they touch it.
 */
#include "Ft817.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Args.h"
#include "Station.h"

namespace bench {

namespace {

// Takes 0..99 only: 14 becomes 0x14, a decimal digit in each half.
uint8_t bcd(uint32_t twoDigits) { return static_cast<uint8_t>(((twoDigits / 10) << 4) | (twoDigits % 10)); }

// Four BCD bytes of 10 Hz units, most significant first; false for a byte
// that is not two decimal digits.
bool fromBcd(const std::string& b, uint32_t* hz) {
  // Bytes 01 40 70 00 gather to 1407000 units, which is 14070000 Hz. Eight digits reach 999999990
  // Hz at most, which fits 32 bits. On a bad digit the output is untouched, so the radio keeps its
  // frequency.
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    uint8_t c = static_cast<uint8_t>(b[static_cast<size_t>(i)]);
    if ((c >> 4) > 9 || (c & 0xF) > 9) return false;
    v = v * 100 + (c >> 4) * 10 + (c & 0xF);
  }
  *hz = v * 10;
  return true;
}

}  // namespace

int Ft817::start(Station& station, std::string* error) {
  if (line_.open(station.at("dev/RUMO817"), error) != 0) return -1;
  // From here on the line is open, so a failure has to go through stop to close it again.
  if (wire_.open(station.at("var/log/ft817-wire.log"), error) != 0 ||
      thread_.start([this](int wakeFd, const std::atomic<bool>& stopping) { run(wakeFd, stopping); }, error) != 0) {
    stop();
    return -1;
  }
  station.note("trx817: FT-817 on " + line_.slaveName());
  return 0;
}

// The thread ends first because it reads the line and writes the log. The destructor calls this
// again after an explicit stop, so each step must bear repeating.
void Ft817::stop() {
  thread_.stop();
  line_.close();
  wire_.close();
}

void Ft817::wire(const char* direction, const std::string& bytes) {
  wire_.line(clockText(6) + " " + direction + " " + hexBytes(bytes));
}

// Expects exactly five bytes, and the caller to hold the lock.
void Ft817::onCommand(const std::string& cmd) {
  commands_++;
  wire("->", cmd);
  // A silenced radio still counts and logs the command but does not carry it out: a frequency set
  // in that time is lost.
  if (benchSeconds() < silentUntil_) return;
  uint8_t op = static_cast<uint8_t>(cmd[4]);
  std::string answer;
  switch (op) {
    case 0x03: {
      reads_++;
      // 14070000 Hz is 1407000 units, split into the pairs 01, 40, 70 and 00, with the mode as
      // fifth byte.
      uint32_t units = freq_ / 10;
      answer = {static_cast<char>(bcd(units / 1000000 % 100)), static_cast<char>(bcd(units / 10000 % 100)),
                static_cast<char>(bcd(units / 100 % 100)), static_cast<char>(bcd(units % 100)),
                static_cast<char>(mode_)};
      if (badBcd_) answer[1] = static_cast<char>(0x4A);
      // Drops the last frequency byte and the mode; a bad BCD byte, being the second, stays in, so
      // both faults can show together.
      if (shortAnswer_) answer.resize(3);
      break;
    }
    case 0x01: {
      uint32_t hz = 0;
      if (fromBcd(cmd, &hz)) freq_ = hz;
      break;
    }
    case 0x07:
      mode_ = static_cast<uint8_t>(cmd[0]);
      break;
    case 0x08:
    case 0x88:
      ptt_ = op == 0x08;
      break;
    case 0x00:
    case 0x80:
      locked_ = op == 0x00;
      break;
    // Power and VFO toggle change no state here and are merely acknowledged.
    case 0x0F:
    case 0x8F:
    case 0x81:
      break;
    case 0xE7:
      // Receive status: squelch open, S-meter S5.
      answer = std::string(1, static_cast<char>(0x05));
      break;
    case 0xF7:
      // Transmit status: bit 7 clear while the PTT is keyed.
      answer = std::string(1, static_cast<char>(ptt_ ? 0x00 : 0x80));
      break;
    case 0xBB:
      // An EEPROM word: two bytes of zeros stand for the factory settings.
      answer = std::string(2, '\0');
      break;
    case 0xBD:
      answer = std::string(2, '\0');
      break;
    default:
      unknown_++;
      // Returns before the acknowledgement, so an unknown opcode gets no byte at all.
      return;
  }
  // The set commands are acknowledged with one 0x00 byte, as the radio
  // does; reads answer with their data.
  bool read = op == 0x03 || op == 0xE7 || op == 0xF7 || op == 0xBB || op == 0xBD;
  if (!read) answer = std::string(1, '\0');
  if (answer.empty()) return;
  line_.send(answer);
  wire("<-", answer);
}

void Ft817::run(int wakeFd, const std::atomic<bool>& stopping) {
  readLine(line_, wakeFd, stopping, [this](const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(lock_);
    pending_.append(data, n);
    // A read may bring part of a command or several: of seven bytes, five are handled and two wait
    // for the next read. Commands are told apart by count alone.
    while (pending_.size() >= 5) {
      onCommand(pending_.substr(0, 5));
      pending_.erase(0, 5);
    }
  });
}

std::string Ft817::control(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> lock(lock_);
  // With no words the conditional makes a temporary string, which the reference keeps alive to the
  // end of the function.
  const std::string& verb = args.empty() ? "" : args[0];
  const std::string& kind = args.size() > 1 ? args[1] : "";
  double v = 0;
  std::string bad;
  if (verb == "freq" && args.size() == 2) {
    // The upper bound is the highest frequency that four BCD bytes of 10 Hz units can hold.
    if (!(bad = numberIn(args[1], "the frequency", 0, 999999990, "Hz", &v, true)).empty()) return bad;
    // The radio holds 10 Hz units: another frequency would be set as one it is not.
    if (static_cast<uint32_t>(v) % 10 != 0) return "error the FT-817 tunes in 10 Hz steps, not to " + args[1] + " Hz";
    freq_ = static_cast<uint32_t>(v);
    return "ok freq " + std::to_string(freq_) + " Hz";
  }
  if (verb == "mode" && args.size() == 2) {
    if (!(bad = numberIn(args[1], "the mode", 0, 255, "", &v, true)).empty()) return bad;
    mode_ = static_cast<int>(v);
    return "ok mode " + std::to_string(mode_);
  }
  if (verb == "fault" && kind == "silence" && args.size() == 3) {
    if (!(bad = numberFrom(args[2], "the silence", 0, "s", &v)).empty()) return bad;
    // Counts from now and replaces an earlier silence, so 0 seconds ends one.
    silentUntil_ = benchSeconds() + v;
    return "ok silent for " + args[2] + " s";
  }
  if (verb == "fault" && kind == "bcd" && args.size() == 2) {
    // Stays on for each frequency read until "fault clear".
    badBcd_ = true;
    return "ok bad BCD byte in the frequency";
  }
  if (verb == "fault" && kind == "short" && args.size() == 2) {
    shortAnswer_ = true;
    return "ok frequency answers of 3 bytes";
  }
  if (verb == "fault" && kind == "clear" && args.size() == 2) {
    silentUntil_ = 0;
    badBcd_ = shortAnswer_ = false;
    return "ok faults cleared";
  }
  if (verb == "state" && args.size() == 1) {
    char line[200];
    std::snprintf(line, sizeof line, "ok freq %u mode %d ptt %s lock %s commands %llu reads %llu unknown %llu", freq_,
                  mode_, ptt_ ? "on" : "off", locked_ ? "on" : "off", static_cast<unsigned long long>(commands_),
                  static_cast<unsigned long long>(reads_), static_cast<unsigned long long>(unknown_));
    return line;
  }
  return "error usage: freq HZ | mode N | fault silence SECONDS | fault bcd | fault short | fault clear | state";
}

}  // namespace bench
