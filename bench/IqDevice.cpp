/*
 * Keeps the picture of a simulated I/Q device in memory and publishes it as a text file under the
 * station root. start() takes the ids, makes the folder and writes the first file; control() then
 * changes tones, noise or the stream flag and has write() replace the whole file with what
 * fileText() renders. Both hold lock_ while they touch that state. start() must come first,
 * because write() needs the station it remembers.
 */
#include "IqDevice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr size_t kMaxTones = 16;
constexpr double kLowest = -150;
// 21.4 dB (the station's scale) less the window's loss on a tone, 20
// log10 of twice the window's mean 0.35875 (-2.88 dB): a tone then shows
// at its dBFS level.
double globalOffset() { return 21.4 + 20 * std::log10(2 * 0.35875); }

// Accepts a string only when the whole of it is a finite number: "12x" is refused, and so are
// "inf" and "nan", which strtod itself would take. The empty string needs its own test, as strtod
// would leave end on the terminator and yield 0. *out is untouched on failure.
bool number(const std::string& s, double* out) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool hexId(const std::string& s) {
  // Six characters leave room for "0x" and four digits. Five bare digits pass this test but fail
  // the range below: "12345" is above 0xFFFF.
  if (s.empty() || s.size() > 6) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 16);
  return *end == 0 && v >= 0 && v <= 0xFFFF;
}

// Ten significant digits keep the rate as "192000" rather than in exponent form.
std::string levelText(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

}  // namespace

UsbIdText transceiverUsbIds(const Station& station) {
  UsbIdText ids;
  // A regular file only: a FIFO or a folder there (as a test may put) would
  // stop the bench, or read as nothing.
  std::error_code ec;
  if (!fs::is_regular_file(station.at("opt/set/usbid.txt"), ec)) return ids;
  std::ifstream in(station.at("opt/set/usbid.txt"));
  std::string line;
  while (std::getline(in, line)) {
    // A line counts only with exactly two words and a valid id; others are skipped. When a name is
    // repeated, the last valid line wins.
    std::istringstream words(line);
    std::string name, value, extra;
    if (!(words >> name >> value) || (words >> extra) || !hexId(value)) continue;
    // hexId() has limited the value to four digits, so it fits; "4B4" becomes "04b4".
    char text[8];
    std::snprintf(text, sizeof text, "%04lx", std::strtol(value.c_str(), nullptr, 16));
    if (name == "vendor") ids.vendor = text;
    if (name == "transceiver") ids.product = text;
  }
  return ids;
}

// Renders the complete state each time, so the file needs no merging with its former content.
// Noise that is off has no line at all. The first offset comes out as 21.4 - 2.884 = 18.516.
std::string IqDevice::fileText() const {
  std::string t = "device " + ids_.vendor + " " + ids_.product + "\n";
  t += "serial BENCH-IQ-0001\ndriver 1 4\nhardware 2 1\n";
  char offsets[64];
  std::snprintf(offsets, sizeof offsets, "offsets %.3f 0 -10\n", globalOffset());
  t += offsets;
  t += "rate " + levelText(kRate) + "\n";
  t += std::string("stream ") + (stream_ ? "on" : "off") + "\n";
  if (noiseOn_) t += "noise " + levelText(noise_) + "\n";
  for (const Tone& tone : tones_) t += "tone " + levelText(tone.hz) + " " + levelText(tone.level) + "\n";
  return t;
}

// Called with lock_ held, so that the text matches one consistent state.
int IqDevice::write(std::string* error) {
  return replaceFile(station_->at("var/bench/iq"), fileText(), fs::perms(0644), error);
}

int IqDevice::start(Station& station, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  station_ = &station;
  ids_ = transceiverUsbIds(station);
  std::error_code ec;
  fs::create_directories(station.at("var/bench"), ec);
  if (write(error) != 0) return -1;
  station.note("iq: the I/Q device " + ids_.vendor + ":" + ids_.product + " at " + levelText(kRate) +
               " samples/s, fed from var/bench/iq");
  return 0;
}

std::string IqDevice::control(const std::vector<std::string>& args) {
  const std::string usage = "error usage: tone HZ LEVEL | noise LEVEL|off | clear | stream on|off | state";
  const std::string verb = args.empty() ? "" : args[0];
  std::lock_guard<std::mutex> lock(lock_);
  std::string answer;
  double hz = 0, level = 0;
  const std::string range = "LEVEL in dB below full scale, " + levelText(kLowest) + " to 0";
  if (verb == "tone" && args.size() == 3) {
    // With a rate of 192000 the limit is 96000: 95999 passes, 96000 and -96000 do not.
    if (!number(args[1], &hz) || std::fabs(hz) >= kRate / 2)
      return "error tone HZ: from the centre, between " + levelText(-kRate / 2) + " and " + levelText(kRate / 2) +
             " (exclusive)";
    if (!number(args[2], &level) || level < kLowest || level > 0) return "error tone " + range;
    bool replaced = false;
    // Compares the parsed values, not the text, so "15e3" replaces the tone at 15000.
    for (Tone& t : tones_)
      if (t.hz == hz) {
        t.level = level;
        replaced = true;
      }
    if (!replaced) {
      // Tested only for a new frequency: with 16 tones set, the level of an existing one can still
      // be changed.
      if (tones_.size() >= kMaxTones) return "error at most " + std::to_string(kMaxTones) + " tones (iq clear)";
      tones_.push_back({hz, level});
    }
    answer = "ok tone " + levelText(hz) + " Hz " + levelText(level) + " dBFS";
  } else if (verb == "noise" && args.size() == 2) {
    if (args[1] == "off") {
      noiseOn_ = false;
      answer = "ok noise off";
    } else {
      if (!number(args[1], &level) || level < kLowest || level > 0) return "error noise " + range + ", or off";
      noiseOn_ = true;
      noise_ = level;
      answer = "ok noise " + levelText(level) + " dBFS";
    }
  } else if (verb == "clear" && args.size() == 1) {
    tones_.clear();
    noiseOn_ = false;
    answer = "ok no tones, no noise";
  } else if (verb == "stream" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    stream_ = args[1] == "on";
    answer = "ok stream " + args[1];
  } else if (verb == "state" && args.size() == 1) {
    answer = "ok device " + ids_.vendor + ":" + ids_.product + " rate " + levelText(kRate) + " stream " +
             (stream_ ? "on" : "off") + " noise " + (noiseOn_ ? levelText(noise_) : "off") + " tones";
    if (tones_.empty()) answer += " none";
    for (const Tone& t : tones_) answer += " " + levelText(t.hz) + "@" + levelText(t.level);
    // Returns before the write below, as nothing has changed.
    return answer;
  } else {
    return usage;
  }
  std::string error;
  // The prepared answer goes out only after the file has been replaced, so "ok" means that the
  // file carries the change.
  if (write(&error) != 0) return "error " + error;
  return answer;
}

}  // namespace bench
