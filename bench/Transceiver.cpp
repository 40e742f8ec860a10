/*
 * Plays a radio transceiver on pseudo-terminals: the worker thread in run() cuts incoming bytes
 * into commands at each ';', applies them to the VFO, mode and transmit state, and periodically
 * sends a parameter block and a spectrum line made from that state. control() changes the same
 * state for the bench's operator, so both work under lock_. Each compares the state before and
 * after its work and passes changes of drive or frequency to the "amp" peer once lock_ is
 * released. start() must open the ports and the wire log before the thread runs, and stop() ends
 * the thread before closing them.
 */
#include <cctype>
#include "Transceiver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>

#include "Args.h"
#include "IqDevice.h"
#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr double kPeriod = 0.1;  // one block and one spectrum line per period
constexpr double kFullWatts = 1.0;  // TQ1000: "TQnnnn;" is the drive in mW
// A port's unfinished text is dropped once it is longer than this, so input without a ';' cannot
// grow the buffer for ever.
constexpr size_t kMaxText = 256;
constexpr int kBins = 1024;


// Maps four bits to 0x30..0x3F, which is not hexadecimal text: 9 becomes '9', but 12 becomes '<'.
char nibble(uint32_t v) { return static_cast<char>(0x30 | (v & 0xF)); }

// Type, marker, length in four nibble characters (least significant
// first), payload.
std::string frame(int type, const std::string& payload) {
  std::string out;
  out += static_cast<char>(type);
  out += static_cast<char>('0' + type);
  size_t n = payload.size();
  // Four nibbles carry lengths up to 65535. A parameter block of 31 bytes (0x001F) gives "?100", a
  // spectrum line of 1024 (0x0400) gives "0040".
  for (int i = 0; i < 4; i++) out += nibble(static_cast<uint32_t>(n >> (4 * i)));
  return out + payload;
}

}  // namespace

// Plugs a device in or out by writing or removing its folder of id files. Unplugging ignores
// errors and returns 0, so a folder that is already gone is no failure. The error pointer may be
// null.
int Transceiver::usbDevice(const char* dir, const char* vendor, const char* product, const char* text, bool on,
                           std::string* error) {
  fs::path d = station_->at("sys/bus/usb/devices") / dir;
  std::error_code ec;
  if (!on) {
    fs::remove_all(d, ec);
    return 0;
  }
  fs::create_directories(d, ec);
  std::string e;
  // When the folder cannot be made, the chain stops before any file is written and e stays empty;
  // that is why the message below is taken from ec first.
  if (ec || replaceFile(d / "idVendor", std::string(vendor) + "\n", fs::perms(0644), &e) != 0 ||
      replaceFile(d / "idProduct", std::string(product) + "\n", fs::perms(0644), &e) != 0 ||
      replaceFile(d / "product", std::string(text) + "\n", fs::perms(0644), &e) != 0) {
    if (error) *error = ec ? ec.message() : e;
    return -1;
  }
  return 0;
}

// The transceiver carries the ids the root's usbid.txt gives the maker's
// (its defaults without one), as the I/Q device behind it does.
int Transceiver::usbDevice(const char* dir, bool on, std::string* error) {
  UsbIdText ids = transceiverUsbIds(*station_);
  return usbDevice(dir, ids.vendor.c_str(), ids.product.c_str(), "ZOL transceiver", on, error);
}

// The station pointer is set first because usbDevice() and the thread use it. The thread comes
// last, when everything it polls or logs to is open; a failure after the first port is undone
// through stop().
int Transceiver::start(Station& station, std::string* error) {
  station_ = &station;
  if (serial_.open(station.at("dev/RUMOSER"), error) != 0) return -1;
  for (int i = 0; i < kCatPorts; i++)
    if (cat_[i].open(station.at("dev/ttyUSB" + std::to_string(i)), error) != 0) {
      stop();
      return -1;
    }
  if (usbDevice("1-1.3", true, error) != 0 ||
      usbDevice("1-1.4", "0d8c", "01af", "USB Audio Device", true, error) != 0) {
    stop();
    return -1;
  }
  if (wire_.open(station.at("var/log/trx-wire.log"), error) != 0 ||
      thread_.start([this](int wakeFd, const std::atomic<bool>& stopping) { run(wakeFd, stopping); }, error) != 0) {
    stop();
    return -1;
  }
  station.note("trx: EXT IO on " + serial_.slaveName() + ", CAT ports ttyUSB0..2 on " + cat_[0].slaveName() + " ...");
  return 0;
}

// start() also calls this after a partial start, so it has to work when the thread, some ports or
// the log were never opened.
void Transceiver::stop() {
  thread_.stop();
  serial_.close();
  for (Pty& p : cat_) p.close();
  wire_.close();
}

// "->" marks a command received and "<-" an answer sent. The periodic blocks and spectrum lines
// are not logged, only counted.
void Transceiver::wire(const std::string& where, const char* direction, const std::string& text) {
  wire_.line(clockText(6) + " " + where + " " + direction + " " + visibleBytes(text));
}

// Does nothing on a station without an amplifier. Callers must not hold lock_, so that the peer's
// control() never runs under it.
void Transceiver::tellCounter(uint32_t hz) {
  Peer* amp = station_ ? station_->peer("amp") : nullptr;
  if (amp != nullptr) amp->control({"freq", std::to_string(hz)});
}

double Transceiver::carrierWatts() const { return kFullWatts * driveLevel_ / 1000.0; }

// The watts are rounded to one decimal: drive level 340 goes out as "0.3", and the end of a
// transmission as "0.0".
void Transceiver::driveAmplifier(double watts) {
  Peer* amp = station_ ? station_->peer("amp") : nullptr;
  if (amp == nullptr) return;
  char w[32];
  std::snprintf(w, sizeof w, "%.1f", watts);
  amp->control({"drive", w});
}

// Builds the 31-byte payload for one VFO. Bit 5 of the first byte names the active VFO and bit 4
// the one described here, so with B active the block for A starts with 0x60. Callers hold lock_.
std::string Transceiver::parameterBlock(int blockVfo) {
  std::string b;
  // Bit 6 always set, so that a block's first byte is never taken for a
  // packet type by a reader finding its way into the stream.
  b += static_cast<char>(0x40 | (active_ << 5) | (blockVfo << 4));
  // Most significant nibble first, unlike the length in frame(): 7100000 Hz is 0x006C5660 and goes
  // out as "006<5660".
  for (int i = 7; i >= 0; i--) b += nibble(vfo_[blockVfo] >> (4 * i));
  // tx_ is keyed by CAT or the control verb, carrier_ by the serial port's "TX2;"; either one
  // counts as transmitting.
  bool transmitting = tx_ || carrier_;
  b += static_cast<char>(0x80 | (mode_[blockVfo] & 0xF));        // 9: mode, first VFO in use
  b += static_cast<char>(0x40 | (transmitting ? 1 : 0));         // 10: main volume, transmit flag
  b += static_cast<char>(0x40 | 3);                              // 11: squelch 3
  b += static_cast<char>(0x80 | (2 << 3) | 1);                   // 12: levels
  b += static_cast<char>(0x40 | 4);                              // 13
  b += static_cast<char>(0x30 | 2);                              // 14: NR 2
  b += static_cast<char>(0x30 | 0);                              // 15: NB off
  b += static_cast<char>(0x60 | 4);                              // 16
  b += static_cast<char>(0x60 | 8);                              // 17
  b += static_cast<char>(0x30 | 1);                              // 18
  b += static_cast<char>(0x60 | (1 << 2) | 1);                   // 19
  b += static_cast<char>(0x40);                                  // 20: ATT, LP, antenna input off
  b += static_cast<char>(211 + 10);                              // 21
  b += static_cast<char>(40);                                    // 22: volume 40
  for (int i = 2; i >= 0; i--) b += nibble(static_cast<uint32_t>(700 >> (4 * i)));  // shift 700 Hz
  for (int i = 4; i >= 0; i--) b += nibble(0);                   // offset 0
  return b;
}

std::string Transceiver::spectrumLine() {
  std::string line(kBins, '\0');
  std::normal_distribution<double> noise(0.0, 2.5);
  // A noise floor near -96 dB, two stations and, while transmitting, our
  // own carrier in the middle.
  for (int i = 0; i < kBins; i++) {
    double level = -96 + noise(random_);
    // Taking the larger value lets a station stand over the noise without adding to it. The one at
    // bin 380 peaks at -51 dB, and three bins away its 45 dB have shrunk to about 17.
    for (auto [bin, height, width] : {std::tuple{380, 45.0, 3.0}, std::tuple{640, 30.0, 6.0}})
      level = std::max(level, -96 + height * std::exp(-std::pow((i - bin) / width, 2)));
    // The carrier falls by 3 dB per bin from -20 dB at bin 512, so it sinks into the noise floor
    // about 25 bins to either side.
    if (tx_ || carrier_) level = std::max(level, -20 - 3.0 * std::abs(i - 512));
    // One byte per bin, in dB above -192: the floor of -96 becomes 96 and the carrier's top 172.
    // The clamp also keeps out 0 and 1, the two packet types.
    int byte = static_cast<int>(std::lround(level + 192));
    line[static_cast<size_t>(i)] = static_cast<char>(std::clamp(byte, 15, 242));
  }
  return line;
}

// Takes one command with its ';'. This port sends no answers, and unknown commands are only logged
// and counted. run() notices the changed state afterwards and tells the amplifier.
void Transceiver::onSerialText(const std::string& command) {
  wire("serial", "->", command);
  commands_++;
  lastCommand_ = command;
  if (command == "RX;") {
    // Ends only the carrier; a transmission keyed through tx_ goes on.
    carrier_ = false;
  } else if (command == "TX2;") {
    carrier_ = true;
  } else if (command.size() == 7 && command.rfind("TQ", 0) == 0) {
    // atoi stops at the ';', so "TQ0250;" gives 250, or 0.25 W. Larger numbers are held at 1000,
    // and text without digits gives 0.
    driveLevel_ = std::clamp(std::atoi(command.c_str() + 2), 0, 1000);
  }
}

// Port 0 speaks the CAT protocol unless the "cat off" verb has silenced it, port 1 answers "?;" to
// everything whatever that switch says, and other ports only log.
void Transceiver::onCatText(int port, const std::string& command) {
  std::string where = "ttyUSB" + std::to_string(port);
  wire(where, "->", command);
  std::string answer;
  if (port == 1) {
    answer = "?;";
  } else if (port == 0 && catAnswers_) {
    char buf[64];
    // run() passes only text ending in ';', so there is always a character to cut. A lone ";"
    // leaves an empty body and is answered "?;".
    std::string body = command.substr(0, command.size() - 1);
    if (body == "DT") {
      answer = "DT001;";
    } else if (body == "FA" || body == "FB") {
      // The comparison serves as the index, 0 for A and 1 for B. At 7100000 Hz "FA;" is answered
      // "FA00007100000;".
      std::snprintf(buf, sizeof buf, "%s%011u;", body.c_str(), vfo_[body == "FB"]);
      answer = buf;
    } else if ((body.rfind("FA", 0) == 0 || body.rfind("FB", 0) == 0) && body.size() == 13) {
      // Two letters and eleven digits set the frequency, without an answer. If this is the active
      // VFO, run() passes the new value to the counter.
      vfo_[body[1] == 'B'] = static_cast<uint32_t>(std::strtoul(body.c_str() + 2, nullptr, 10));
    } else if (body == "TX" || body == "RX" || (body.size() == 3 && body.rfind("TX", 0) == 0 && std::isdigit(static_cast<unsigned char>(body[2])))) {
      // Keyed from the remote client (TX0; the microphone, TX1; data, ...):
      // the transmission is the same as the control verb's.
      tx_ = body != "RX";
      // Unlike the serial port's "RX;", this ends both kinds of transmission.
      if (!tx_) carrier_ = false;
    } else if (body == "MD") {
      std::snprintf(buf, sizeof buf, "MD%d;", mode_[active_]);
      answer = buf;
    } else if (body == "IF") {
      // Frequency, transmit flag and mode follow without separators: 7100000 Hz, receiving, mode 2
      // gives "IF0000710000002;".
      std::snprintf(buf, sizeof buf, "IF%011u%d%d;", vfo_[active_], tx_ || carrier_ ? 1 : 0, mode_[active_]);
      answer = buf;
    } else {
      answer = "?;";
    }
  }
  if (answer.empty()) return;
  cat_[port].send(answer);
  wire(where, "<-", answer);
}

void Transceiver::run(int wakeFd, const std::atomic<bool>& stopping) {
  double next = benchSeconds();
  char buf[512];
  while (!stopping) {
    double now = benchSeconds();
    // The remaining time is cut to whole milliseconds, and the added one makes poll wake after the
    // due time instead of spinning just before it: 99.5 ms left gives 100.
    int timeoutMs = static_cast<int>(std::max(0.0, (next - now) * 1000.0)) + 1;
    // Slot 0 is the wake-up descriptor, 1 the serial port and 2 onwards the CAT ports; the loop
    // below derives port numbers from these positions.
    pollfd fds[2 + kCatPorts] = {{wakeFd, POLLIN, 0}, {serial_.master(), POLLIN, 0}};
    for (int i = 0; i < kCatPorts; i++) fds[2 + i] = {cat_[i].master(), POLLIN, 0};
    int n = ::poll(fds, 2 + kCatPorts, timeoutMs);
    if (stopping || (n > 0 && (fds[0].revents & POLLIN))) return;
    // An interrupted poll carries on: revents are still zero from the initialiser, so nothing is
    // read and only the timing is checked.
    if (n < 0 && errno != EINTR) return;
    bool driveChanged = false;
    double drive = 0;
    uint32_t counterHz = 0;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The state before this round's commands. Comparing once at the end gives the amplifier one
      // message per round at most for each value, and "TX2;RX;" in a single read cancels out.
      bool wasOn = tx_ || carrier_;
      double wasWatts = carrierWatts();
      uint32_t wasHz = vfo_[active_];
      for (int f = 1; f < 2 + kCatPorts; f++) {
        if (!(fds[f].revents & POLLIN)) {
          // A hung-up port makes poll return at once each time; the short sleep keeps the loop
          // from taking a whole processor.
          if (fds[f].revents & (POLLHUP | POLLERR)) ::usleep(1000);
          continue;
        }
        ssize_t got = ::read(fds[f].fd, buf, sizeof buf);
        if (got <= 0) continue;
        // Each port keeps its own unfinished text between reads, so "TQ02" followed later by "50;"
        // still makes one command.
        std::string& pending = f == 1 ? serialPending_ : catPending_[f - 2];
        for (ssize_t i = 0; i < got; i++) {
          pending += buf[i];
          if (buf[i] == ';') {
            if (f == 1)
              onSerialText(pending);
            else
              onCatText(f - 2, pending);
            pending.clear();
          } else if (pending.size() > kMaxText) {
            wire(f == 1 ? "serial" : "ttyUSB" + std::to_string(f - 2), "->", pending + " (no command)");
            pending.clear();
          }
        }
      }
      now = benchSeconds();
      if (now >= next) {
        // Keeps the 0.1 s grid after small delays but does not catch up on long ones. Due at 5.00
        // and reached at 5.03, the next is 5.10; reached at 5.35, it is 5.35, and the other missed
        // periods are dropped.
        next = std::max(next + kPeriod, now);
        if (now >= silentUntil_) {
          // The two VFOs take turns, so each block carries one of them.
          blockVfo_ ^= 1;
          if (serial_.send(frame(1, parameterBlock(blockVfo_)))) blocks_++;
          if (serial_.send(frame(0, spectrumLine()))) lines_++;
        }
      }
      bool isOn = tx_ || carrier_;
      // A new drive level matters at once only while transmitting; set during reception, it
      // reaches the amplifier at the next keying.
      if (isOn != wasOn || (isOn && carrierWatts() != wasWatts)) {
        driveChanged = true;
        drive = isOn ? carrierWatts() : 0;
      }
      if (vfo_[active_] != wasHz) counterHz = vfo_[active_];
    }
    if (driveChanged) driveAmplifier(drive);
    if (counterHz != 0) tellCounter(counterHz);
  }
}

std::string Transceiver::control(const std::vector<std::string>& args) {
  // The conditional yields a temporary string, which the reference keeps alive to the end of the
  // function.
  const std::string& verb = args.empty() ? "" : args[0];
  double v = 0;
  std::string answer;
  bool driveChanged = false;
  double drive = 0;
  uint32_t counterHz = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    bool wasOn = tx_ || carrier_;
    uint32_t wasHz = vfo_[active_];
    if (verb == "freq" && args.size() == 2) {
      // An empty answer means that v holds a valid number; otherwise the text is the error to
      // return. The upper limit is the largest 32-bit value, so the cast below fits.
      answer = numberIn(args[1], "the frequency", 0, 4294967295.0, "Hz", &v, true);
      if (answer.empty()) {
        vfo_[active_] = static_cast<uint32_t>(v);
        answer = std::string("ok VFO ") + (active_ ? "B" : "A") + " " + std::to_string(vfo_[active_]) + " Hz";
      }
    } else if (verb == "vfo" && args.size() == 2 && (args[1] == "A" || args[1] == "B")) {
      active_ = args[1] == "B";
      answer = "ok VFO " + args[1] + " " + std::to_string(vfo_[active_]) + " Hz";
    } else if (verb == "mode" && args.size() == 2) {
      answer = numberIn(args[1], "the mode", 0, 15, "", &v, true);
      if (answer.empty()) {
        mode_[active_] = static_cast<int>(v);
        answer = "ok mode " + std::to_string(mode_[active_]);
      }
    } else if (verb == "tx" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
      tx_ = args[1] == "on";
      if (!tx_) carrier_ = false;
      answer = "ok tx " + args[1];
    } else if (verb == "silence" && args.size() == 2) {
      answer = numberFrom(args[1], "the silence", 0, "s", &v);
      if (answer.empty()) {
        // A new silence replaces the one running, and 0 ends it. Commands are still handled
        // meanwhile; only blocks and spectrum lines stop.
        silentUntil_ = benchSeconds() + v;
        answer = "ok silent for " + args[1] + " s";
      }
    } else if (verb == "usb" && args.size() == 3 && (args[1] == "transceiver" || args[1] == "audio") &&
               (args[2] == "on" || args[2] == "off")) {
      bool on = args[2] == "on";
      std::string error;
      int rc = args[1] == "transceiver" ? usbDevice("1-1.3", on, &error)
                                        : usbDevice("1-1.4", "0d8c", "01af", "USB Audio Device", on, &error);
      (args[1] == "transceiver" ? usbTransceiver_ : usbAudio_) = on;
      answer = rc == 0 ? "ok usb " + args[1] + " " + args[2] : "error " + error;
    } else if (verb == "cat" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
      catAnswers_ = args[1] == "on";
      answer = "ok cat " + args[1];
    } else if (verb == "state" && args.size() == 1) {
      char line[400];
      // An answer too long for the buffer, as with a long last command, is cut to 399 characters.
      std::snprintf(line, sizeof line,
                    "ok vfo %s freq-a %u freq-b %u mode %d tx %s carrier %s drive %d usb-transceiver %s usb-audio %s "
                    "cat %s silent %s blocks %llu lines %llu commands %llu last %s",
                    active_ ? "B" : "A", vfo_[0], vfo_[1], mode_[active_], tx_ ? "on" : "off",
                    carrier_ ? "on" : "off", driveLevel_, usbTransceiver_ ? "on" : "off", usbAudio_ ? "on" : "off",
                    catAnswers_ ? "on" : "off", benchSeconds() < silentUntil_ ? "on" : "off",
                    static_cast<unsigned long long>(blocks_),
                    static_cast<unsigned long long>(lines_), static_cast<unsigned long long>(commands_),
                    lastCommand_.empty() ? "-" : visibleBytes(lastCommand_).c_str());
      answer = line;
    } else {
      answer =
          "error usage: freq HZ | vfo A|B | mode N | tx on|off | silence SECONDS | usb transceiver|audio on|off | "
          "cat on|off | state";
    }
    bool isOn = tx_ || carrier_;
    // No verb here changes the drive level, so unlike run() this needs to look only at the keying.
    if (isOn != wasOn) {
      driveChanged = true;
      drive = isOn ? carrierWatts() : 0;
    }
    // Also catches a switch between VFOs that are set to different frequencies. 0 stands for
    // nothing to tell.
    if (vfo_[active_] != wasHz) counterHz = vfo_[active_];
  }
  if (driveChanged) driveAmplifier(drive);
  if (counterHz != 0) tellCounter(counterHz);
  return answer;
}

}  // namespace bench
