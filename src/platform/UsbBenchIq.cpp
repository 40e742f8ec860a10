/*
 * Plays an I/Q receiver on the simulated USB bus, set up by a text file that is read again when it
 * changes. Opening takes the configured device only if it is on the bench's bus, and loads the
 * answers to its control requests. A control request then switches the FIFO on, and each transfer
 * completes when its block of samples would have been received in real time. Blocks are counted
 * from a start time, and each tone's phase is carried from block to block, so the signal has no
 * seams. Most calls first look, at a limited rate, whether the file or the bus has changed.
 */
#include "platform/UsbBenchIq.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

// The largest 32-bit sample, and the amplitude of a tone at level 0.
constexpr double FULL_SCALE = 2147483647.0;
// File and bus are looked at no more than ten times a second, however often transfers are polled.
constexpr uint64_t RELOAD_US = 100000;
// A round waits at most this long for its block, so that the stream's
// loop sees its run flag often.
constexpr uint64_t ROUND_US = 50000;
// Blocks the device's FIFO holds before it overflows when nobody reads.
constexpr uint64_t FIFO_BLOCKS = 8;
constexpr size_t MAX_TONES = 16;

// The level is in dB against full scale, 0 or below: -20 gives a tenth of the full amplitude. A
// negative hz turns the other way, below the centre frequency.
struct Tone {
  double hz, level;
};

// What holds when the file says nothing: a running stream at 192000 frames a second, without
// tones. Noise of minus infinity dB means none.
struct IqConfig {
  UsbDeviceIds device{0x04b4, 0x00f1};
  std::string serial = "BENCH-IQ";
  int driver[2] = {1, 0};
  int hardware[2] = {1, 0};
  float offsets[3] = {0, 0, 0};
  double rate = 192000;
  bool stream = true;
  double noise = -std::numeric_limits<double>::infinity();
  std::vector<Tone> tones;
};

bool hexId(const std::string& s, uint16_t* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 16);
  // The whole word must be hexadecimal. The empty word needs its own test, since strtol stops at
  // its terminator just as after a good number.
  if (s.empty() || *end != 0 || v < 0 || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Lines it does not understand are left out; what they would set keeps
// its default.
IqConfig parseConfig(const std::string& text) {
  IqConfig c;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "device") {
      std::string v, p;
      UsbDeviceIds ids;
      // Both ids are read into a local first, so a bad second one does not leave a half-changed
      // pair.
      if (words >> v >> p && hexId(v, &ids.vendor) && hexId(p, &ids.product)) c.device = ids;
    } else if (key == "serial") {
      std::string s;
      if (words >> s) c.serial = s.substr(0, 32);
    } else if (key == "driver" || key == "hardware") {
      int a, b;
      if (words >> a >> b) {
        int* v = key == "driver" ? c.driver : c.hardware;
        // Each number is answered as one byte, so just its low 8 bits are kept: 257 becomes 1.
        v[0] = a & 0xFF;
        v[1] = b & 0xFF;
      }
    } else if (key == "offsets") {
      float g, l, a;
      if (words >> g >> l >> a) c.offsets[0] = g, c.offsets[1] = l, c.offsets[2] = a;
    } else if (key == "rate") {
      double r;
      // The rate is a divisor in the block period and the tone phases, so zero must not get
      // through.
      if (words >> r && r >= 1000 && r <= 10e6) c.rate = r;
    } else if (key == "stream") {
      std::string s;
      if (words >> s) c.stream = s != "off";
    } else if (key == "noise") {
      double n;
      if (words >> n && n <= 0) c.noise = n;
    } else if (key == "tone") {
      Tone t;
      if (words >> t.hz >> t.level && t.level <= 0 && std::isfinite(t.hz) && c.tones.size() < MAX_TONES)
        c.tones.push_back(t);
    }
  }
  return c;
}

class BenchIqBus final : public SimulatedUsbBus {
 public:
  explicit BenchIqBus(std::string file) : file_(std::move(file)) { reload(true); }

  int listDevices() override {
    reload(true);
    std::vector<UsbDeviceId> plugged;
    if (usbListDevices(plugged) != 0) return USB_ERROR_NOT_FOUND;
    // The list is rebuilt from the bench's bus on each call, so an index from an earlier call may
    // now mean another device.
    devices.clear();
    for (const UsbDeviceId& d : plugged) devices.push_back({d.vendor, d.product});
    return static_cast<int>(devices.size());
  }

  int open(int index) override {
    int rc = SimulatedUsbBus::open(index);
    if (rc < 0) return rc;
    // Only the I/Q device is ours to drive; the rest of the bus is not.
    const UsbDeviceIds& d = devices[index];
    if (!haveFile_ || d.vendor != config_.device.vendor || d.product != config_.device.product)
      return USB_ERROR_ACCESS;
    answerFromConfig();
    opened_ = true;
    plugged_ = true;
    return 0;
  }

  int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                uint16_t length, unsigned timeoutMs) override {
    if (unplugged()) return USB_ERROR_NO_DEVICE;
    int rc = SimulatedUsbBus::controlIn(requestType, request, value, index, data, length, timeoutMs);
    // The stream is switched only after the base class has accepted the request. At index 0xE900
    // the value 1 starts it with a fresh clock and other values stop it; index 0xE800 stops it
    // whatever the value.
    if (rc < 0 || request != 0xE1) return rc;
    if (index == 0xE900) {
      fifoOn_ = value == 1;
      if (fifoOn_) startClock();
    } else if (index == 0xE800) {
      fifoOn_ = false;
    }
    return rc;
  }

  int submitTransfer(UsbTransfer* t) override {
    if (unplugged()) return USB_ERROR_NO_DEVICE;
    // Noted for complete(), which counts the time-out from here while no samples flow.
    submittedUs_[t] = monoUs();
    return SimulatedUsbBus::submitTransfer(t);
  }

  void freeTransfer(UsbTransfer* t) override {
    // A later transfer may get the same address and must not find this one's time.
    submittedUs_.erase(t);
    SimulatedUsbBus::freeTransfer(t);
  }

 protected:
  // Returns true once the transfer has ended, with its status and length set, and false while its
  // time has not come. A call may sleep, but for one round at most, so a long wait is spread over
  // several calls.
  bool complete(UsbTransfer* t) override {
    const uint64_t now = monoUs();
    if (unplugged()) {
      // Pulled out: what is in flight ends at once, as the host controller
      // reports it.
      t->status = USB_TRANSFER_NO_DEVICE;
      t->actualLength = 0;
      return true;
    }
    if (!fifoOn_ || !config_.stream) {
      streamWasOn_ = false;
      // Nothing comes: the transfer ends at its time-out.
      uint64_t at = submittedUs_[t] + static_cast<uint64_t>(t->timeoutMs) * 1000;
      // A time-out of 0 means no limit: such a transfer stays pending, one round at a time, until
      // the stream runs or the device is unplugged.
      if (t->timeoutMs == 0 || now < at) {
        waitUntil(t->timeoutMs == 0 ? now + ROUND_US : at);
        return false;
      }
      t->status = USB_TRANSFER_TIMED_OUT;
      t->actualLength = 0;
      return true;
    }
    // After a pause the count starts again from now; otherwise the silent time would look like a
    // FIFO overflow.
    if (!streamWasOn_) startClock();
    const size_t frames = static_cast<size_t>(t->length) / 8;
    const double blockUs = frames * 1e6 / config_.rate;
    // A block is due when its last sample would have arrived. With 15360 bytes at 192000 frames a
    // second, a block is 1920 frames or 10000 us, so the first is due at 10000 us and the second
    // at 20000. Counting from the start keeps rounding errors from adding up.
    uint64_t due = startUs_ + static_cast<uint64_t>((blocks_ + 1) * blockUs);
    if (now < due) {
      if (!waitUntil(due)) return false;
    } else if (now > due + static_cast<uint64_t>(FIFO_BLOCKS * blockUs)) {
      // Nobody read for a while: the FIFO overflowed and those samples
      // are gone; the stream goes on from now.
      uint64_t lost = static_cast<uint64_t>((now - startUs_) / blockUs) - 1 - blocks_;
      logInfo("bench I/Q device: FIFO overflow, %llu blocks lost", static_cast<unsigned long long>(lost));
      advance(lost * frames);
      blocks_ += lost;
    }
    fill(t->buffer, frames);
    blocks_++;
    t->status = USB_TRANSFER_COMPLETED;
    t->actualLength = static_cast<int>(frames * 8);
    return true;
  }

 private:
  // Sleeps until the time, at most one round; true when it has come.
  bool waitUntil(uint64_t atUs) {
    uint64_t now = monoUs();
    if (atUs > now) sleepUs(static_cast<unsigned>(std::min(atUs - now, ROUND_US)));
    return monoUs() >= atUs;
  }

  void startClock() {
    startUs_ = monoUs();
    blocks_ = 0;
    streamWasOn_ = true;
  }

  // Keys are request, value and index. This runs at open, so an edit of the file reaches these
  // answers at the next open, while tones, noise and rate change in the running stream.
  void answerFromConfig() {
    auto bytes = [](float v) {
      std::vector<unsigned char> b(4);
      // The float's own four bytes, in the machine's byte order.
      std::memcpy(b.data(), &v, 4);
      return b;
    };
    answers.clear();
    const IqConfig& c = config_;
    answers[{0xFF, 0, 0}] = {static_cast<unsigned char>(c.driver[0]), static_cast<unsigned char>(c.driver[1])};
    answers[{0xA2, 0x404C, 0x151}] = {static_cast<unsigned char>(c.hardware[0]),
                                      static_cast<unsigned char>(c.hardware[1])};
    answers[{0xA2, 0x4000, 0x151}] = std::vector<unsigned char>(c.serial.begin(), c.serial.end());
    answers[{0xA2, 0x4028, 0x151}] = bytes(c.offsets[0]);
    answers[{0xA2, 0x402C, 0x151}] = bytes(c.offsets[1]);
    answers[{0xA2, 0x4030, 0x151}] = bytes(c.offsets[2]);
    answers[{0xE1, 0, 0xE900}] = {0};
    answers[{0xE1, 0, 0xE800}] = {0};
    answers[{0xE1, 1, 0xE900}] = {0xE9};
  }

  bool unplugged() {
    reload(false);
    return opened_ && !plugged_;
  }

  // Takes the file again when it changed (a new file or new contents);
  // the tones start again at phase 0 then. Looks whether the open device
  // is still on the bus, too.
  void reload(bool now) {
    uint64_t t = monoUs();
    if (!now && t - checkedUs_ < RELOAD_US) return;
    checkedUs_ = t;
    // Compared with the ids read so far; if the file names another device, that counts from the
    // next look on.
    if (opened_) {
      std::vector<UsbDeviceId> list;
      plugged_ = usbListDevices(list) == 0 &&
                 std::any_of(list.begin(), list.end(), [this](const UsbDeviceId& d) {
                   return d.vendor == config_.device.vendor && d.product == config_.device.product;
                 });
    }
    struct stat st {};
    if (stat(sysPath(file_).c_str(), &st) != 0) {
      // The last configuration stays in force for a running stream, but open() refuses. A file
      // that comes back is read even if its stamps are the same.
      haveFile_ = false;
      return;
    }
    // The inode number also catches a file replaced by another of equal size and time.
    if (haveFile_ && st.st_ino == ino_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_)
      return;
    std::string text;
    // The stamps are not yet taken over, so a failed read is tried again at the next look.
    if (readWholeFile(file_.c_str(), text, 64 * 1024) != 0) return;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    size_ = st.st_size;
    haveFile_ = true;
    double oldRate = config_.rate;
    config_ = parseConfig(text);
    phases_.assign(config_.tones.size(), 0.0);
    noise_ = std::isfinite(config_.noise) ? FULL_SCALE * std::sqrt(std::pow(10.0, config_.noise / 10) / 2) : 0;
    // A new rate changes the block period: the pacing starts again.
    if (config_.rate != oldRate && streamWasOn_) startClock();
  }

  // Moves every tone on by that many samples, as if they had been sent.
  void advance(uint64_t samples) {
    for (size_t k = 0; k < config_.tones.size(); k++) {
      // Phases are kept in cycles, from 0 up to 1. Taking off the floor also brings negative
      // frequencies into that range: -1000 Hz over 48 samples at 192000 is -0.25 cycles, which
      // moves phase 0 to 0.75.
      double cycles = config_.tones[k].hz * static_cast<double>(samples) / config_.rate;
      phases_[k] = std::fmod(phases_[k] + cycles - std::floor(cycles), 1.0);
    }
  }

  void fill(unsigned char* buffer, size_t frames) {
    acc_.assign(2 * frames, 0.0);
    for (size_t k = 0; k < config_.tones.size(); k++) {
      const Tone& tone = config_.tones[k];
      const double a = FULL_SCALE * std::pow(10.0, tone.level / 20);
      // Each tone is a vector turned by a fixed step per frame, which saves a sine and cosine per
      // sample. It is set up from the stored phase for every block, so rounding errors do not
      // build up over a long run.
      std::complex<double> z = std::polar(a, 2 * M_PI * phases_[k]);
      const std::complex<double> step = std::polar(1.0, 2 * M_PI * tone.hz / config_.rate);
      for (size_t n = 0; n < frames; n++) {
        acc_[2 * n] += z.real();
        acc_[2 * n + 1] += z.imag();
        z *= step;
      }
    }
    // Done after the tones are written, so that the next block begins where this one ends.
    advance(frames);
    // The distribution requires a deviation above zero.
    if (noise_ > 0) {
      std::normal_distribution<double> gauss(0.0, noise_);
      for (double& v : acc_) v += gauss(random_);
    }
    for (size_t i = 0; i < 2 * frames; i++) {
      double v = std::round(acc_[i]);
      // Limited before the conversion, which is undefined for values outside 32 bits. Two tones at
      // level 0 can add up to twice full scale and are then clipped at 2147483647.
      v = std::max(-FULL_SCALE - 1, std::min(FULL_SCALE, v));
      int32_t s = static_cast<int32_t>(v);
      std::memcpy(buffer + 4 * i, &s, 4);
    }
  }

  std::string file_;
  IqConfig config_;
  bool haveFile_ = false;
  ino_t ino_ = 0;
  struct timespec mtime_ {};
  off_t size_ = 0;
  uint64_t checkedUs_ = 0;
  bool fifoOn_ = false, streamWasOn_ = false;
  bool opened_ = false, plugged_ = false;
  uint64_t startUs_ = 0, blocks_ = 0;
  // One phase per configured tone, in the same order; reload() replaces both together. The sum
  // buffer is a member so that its memory is used again for each block.
  std::vector<double> phases_, acc_;
  double noise_ = 0;
  // The fixed seed gives the same noise sequence in every run.
  std::mt19937_64 random_{0x5133};
  std::unordered_map<UsbTransfer*, uint64_t> submittedUs_;
};

}  // namespace

std::unique_ptr<SimulatedUsbBus> usbOpenBenchIq(const std::string& file) {
  return std::make_unique<BenchIqBus>(file);
}
