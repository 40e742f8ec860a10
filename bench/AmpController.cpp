/*
 * Plays the far end of a serial line: it cuts the incoming bytes into frames ending in ';', checks
 * their CRC, has AmpModel answer them, and logs the traffic in both directions. Bytes go from run
 * through onBytes and onFrame to send, on the I/O thread, while control changes the same model and
 * fault settings from its caller's side. lock_ is taken only in run's callback and in control; the
 * helpers below them expect it held and must not take it again, since std::mutex is not recursive.
 */
#include "AmpController.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Args.h"
#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// A frame longer than any command without its ';' is noise.
constexpr size_t kMaxFrame = 128;

// Returns -1 for a character that is no digit, so onFrame can tell it from the value 0. For "4d"
// the digits are 4 and 13, which makes 4 * 16 + 13 = 77.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the controller's frames carry lower-case digits only
}

}  // namespace

int AmpController::start(Station& station, std::string* error) {
  station_ = &station;
  if (line_.open(station.at(kDevice), error) != 0) return -1;
  // The thread starts last because run uses both line_ and wire_. If either step fails, stop()
  // also closes the line opened above.
  if (wire_.open(station.at("var/log/amp-wire.log"), error) != 0 ||
      thread_.start([this](int wakeFd, const std::atomic<bool>& stopping) { run(wakeFd, stopping); }, error) != 0) {
    stop();
    return -1;
  }
  station.note("amp: controller on " + line_.slaveName() + " (" + station.at(kDevice).string() + ")");
  return 0;
}

void AmpController::stop() {
  // The thread goes first: its callback still reads line_ and writes wire_.
  thread_.stop();
  line_.close();
  wire_.close();
}

void AmpController::run(int wakeFd, const std::atomic<bool>& stopping) {
  readLine(line_, wakeFd, stopping, [this](const char* data, size_t n) {
    std::lock_guard<std::mutex> lock(lock_);
    onBytes(data, n);
  });
}

void AmpController::onBytes(const char* data, size_t n) {
  // pending_ outlives the call, so a frame may arrive split over several reads, and one read may
  // hold several frames.
  for (size_t i = 0; i < n; i++) {
    pending_ += data[i];
    if (data[i] == ';') {
      onFrame(pending_);
      pending_.clear();
    } else if (pending_.size() > kMaxFrame) {
      // Reached at the 129th byte when that is not ';'. The dropped bytes count in badIn_ but not
      // in framesIn_, which onFrame alone raises.
      wire("->", pending_, "(no frame)");
      badIn_++;
      pending_.clear();
    }
  }
}

void AmpController::onFrame(const std::string& frame) {
  framesIn_++;
  double now = benchSeconds();
  // The frame still has its ';', and the CRC covers it: "4dST;" splits into 0x4d and "ST;". Two
  // characters or fewer leave hi and lo at -1 and fail the check below.
  int hi = frame.size() > 2 ? hexValue(frame[0]) : -1;
  int lo = frame.size() > 2 ? hexValue(frame[1]) : -1;
  std::string text = frame.size() > 2 ? frame.substr(2) : "";
  if (hi < 0 || lo < 0 || frameCrc(text) != hi * 16 + lo) {
    // A frame we cannot trust is not answered: the controller program
    // then times out and sends it again.
    wire("->", frame, "(bad crc)");
    badIn_++;
    unanswered_++;
    return;
  }
  // The model is not asked here, so a command sent during the silence has no effect either.
  if (now < silentUntil_) {
    wire("->", frame, "(silent)");
    unanswered_++;
    return;
  }
  wire("->", frame, nullptr);
  // A refused command uses up one count and never reaches the model: "ST;" gets "ST?;" and nothing
  // changes.
  if (refuse_ > 0) {
    refuse_--;
    send(text.substr(0, 2) + "?;", "(refused)");
    return;
  }
  // The model's answer is empty while it is held in reset after "MR1", until it is powered up
  // again.
  std::string answer = model_.answer(text, now);
  if (answer.empty()) {
    unanswered_++;
    return;
  }
  send(answer, nullptr);
}

void AmpController::send(const std::string& text, const char* note) {
  uint8_t crc = frameCrc(text);
  // With the rate at 0 the first test ends the condition, so no number is drawn from random_.
  if (crcRate_ > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < crcRate_) {
    // The mask is 1 to 255, never 0, so the CRC sent always differs from the right one: 0x4D with
    // mask 1 becomes 0x4C.
    crc ^= static_cast<uint8_t>(1 + std::uniform_int_distribution<int>(0, 254)(random_));
    note = "(crc corrupted)";
    corruptedOut_++;
  }
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", crc);
  std::string frame = digits + text;
  line_.send(frame);
  framesOut_++;
  wire("<-", frame, note);
}

void AmpController::wire(const char* direction, const std::string& frame, const char* note) {
  std::string line = clockText(6) + " " + direction + " " + visibleBytes(frame);
  if (note != nullptr) line += std::string(" ") + note;
  wire_.line(line);
}

std::string AmpController::fault(const std::vector<std::string>& args, double now) {
  // The two branches differ in type, so the result is a temporary string; binding it to the const
  // reference keeps it alive to the end of the method.
  const std::string& kind = args.size() > 1 ? args[1] : "";
  double v = 0;
  std::string bad;
  if (kind == "silence" && args.size() == 3) {
    if (!(bad = numberFrom(args[2], "silence", 0, "s", &v)).empty()) return bad;
    // An end time, not a duration: 5 s given at time 100 lasts until 105. A new command replaces
    // the old end, and 0 ends the silence.
    silentUntil_ = now + v;
    return "ok silent for " + args[2] + " s";
  }
  if (kind == "crc" && args.size() == 3) {
    if (!(bad = numberIn(args[2], "the crc rate", 0, 1, "", &v)).empty()) return bad;
    crcRate_ = v;
    return "ok crc corruption rate " + args[2];
  }
  if (kind == "refuse" && args.size() == 3) {
    if (!(bad = numberIn(args[2], "the refusal count", 0, 1e6, "", &v, true)).empty()) return bad;
    refuse_ = static_cast<int>(v);
    return "ok refusing " + std::to_string(refuse_);
  }
  if (kind == "reset" && args.size() == 2) {
    // Power-up also ends the "MR1" hold, but leaves silentUntil_, crcRate_ and refuse_ as they
    // are.
    model_.powerUp();
    return "ok controller reset";
  }
  if (kind == "bits" && args.size() == 3) {
    char* end = nullptr;
    unsigned long bits = std::strtoul(args[2].c_str(), &end, 16);
    // The pointer test rejects trailing characters, as in "1G". In the model bit 7 reports a reset
    // and the other bits replace the latched faults: 85 latches 0x05 and sets the reset bit.
    if (args[2].empty() || *end != '\0' || bits > 0xFF) return "error fault bits is a hexadecimal byte 00..FF, not " + args[2];
    model_.setFaultBits(static_cast<uint8_t>(bits));
    return "ok fault bits " + args[2];
  }
  if (kind == "swr" && args.size() == 2) {
    model_.tripSwr();
    return "ok swr protection tripped";
  }
  if (kind == "clear" && args.size() == 2) {
    silentUntil_ = 0;
    crcRate_ = 0;
    refuse_ = 0;
    model_.clearProtection();
    return "ok faults cleared";
  }
  return "error usage: fault silence SECONDS | crc RATE | refuse COUNT | reset | bits HEX | swr | clear";
}

std::string AmpController::bridge(const std::vector<std::string>& args) {
  const std::string& verb = args.empty() ? "" : args[0];
  // A copy that the knobs below point into. One verb changes one field, the others keep their
  // values, and the model sees nothing until setBridge.
  BridgeFaults f = model_.bridge().faults();
  if (verb == "bridge" && args.size() == 2 && args[1] == "ideal") {
    model_.setBridge(BridgeFaults{});
    return "ok bridge " + model_.bridge().describe();
  }
  struct Knob {
    const char* verb;
    const char* what;
    double lo, hi;
    const char* unit;
    double* into;
  } knobs[] = {{"noise", "the relative noise", 0, 1, "", &f.noise},
               {"glitch", "the false-reading rate", 0, 0.3, "", &f.glitch},
               {"stray-pf", "the stray capacitance", 0, 1000, "pF", &f.strayPf},
               {"stray-nh", "the stray inductance", 0, 10000, "nH", &f.strayNh},
               {"tolerance", "the parts' tolerance", 0, 0.5, "", &f.tolerance},
               {"inductor-q", "the inductor's Q", 0, 10000, "", &f.q}};
  for (const Knob& k : knobs) {
    if (verb != k.verb) continue;
    if (args.size() != 2) return std::string("error usage: ") + k.verb + " VALUE";
    std::string bad = numberIn(args[1], k.what, k.lo, k.hi, k.unit, k.into);
    if (!bad.empty()) return bad;
    model_.setBridge(f);
    return "ok bridge " + model_.bridge().describe();
  }
  return "";
}

std::string AmpController::control(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> lock(lock_);
  // Read under the lock, so the time is not older than one the I/O thread gave the model while
  // this call waited.
  double now = benchSeconds();
  const std::string& verb = args.empty() ? "" : args[0];
  const size_t n = args.size();
  double a = 0, b = 0, c = 0;
  std::string bad;
  // Each check gives the answer that names the range, or "" when the word is good.
  auto failed = [&bad](std::string answer) {
    // Keeps the message and returns true on an error, so a chain of checks joined by || stops at
    // the first bad word with its message in bad.
    bad = std::move(answer);
    return !bad.empty();
  };
  auto antenna = [&](const std::string& word) { return failed(numberIn(word, "the antenna", 1, 3, "", &a, true)); };
  if (verb == "freq" && n == 2) {
    // The upper limit is the largest uint32_t, so the cast below cannot overflow.
    if (failed(numberIn(args[1], "the frequency", 0, 4294967295.0, "Hz", &a, true))) return bad;
    model_.setCounter(static_cast<uint32_t>(a));
    return "ok counter " + std::to_string(static_cast<uint32_t>(a)) + " Hz";
  }
  if (verb == "drive" && n == 2) {
    if (failed(numberIn(args[1], "the drive", 0, 1000, "W", &a))) return bad;
    model_.setDrive(a);
    return "ok drive " + args[1] + " W";
  }
  if (verb == "antenna-swr" && n == 3) {
    if (antenna(args[1]) || failed(numberFrom(args[2], "the SWR", 1, "", &b))) return bad;
    model_.setAntennaSwr(static_cast<int>(a), b);
    return "ok antenna " + std::to_string(static_cast<int>(a)) + " swr " + args[2];
  }
  if (verb == "antenna-load" && n == 4) {
    // The lower limit keeps the resistance above 0, which setAntennaLoad demands; its false return
    // is not looked at here.
    if (antenna(args[1]) || failed(numberIn(args[2], "the resistance", 0.001, 1e6, "ohm", &b)) ||
        failed(numberIn(args[3], "the reactance", -1e6, 1e6, "ohm", &c)))
      return bad;
    model_.setAntennaLoad(static_cast<int>(a), b, c);
    return "ok antenna " + std::to_string(static_cast<int>(a)) + " load " + args[2] + " " + args[3] + " ohm";
  }
  if (verb == "antenna-model" && n == 3) {
    AntennaModel model;
    if (antenna(args[1])) return bad;
    // "fixed" is not accepted, although antennaModelName can return it: the search tries only the
    // four named models.
    if (!antennaModelNamed(args[2], &model))
      return "error the antenna model is dipole, vertical, endfed or dummy, not " + args[2];
    model_.setAntennaModel(static_cast<int>(a), model);
    return "ok antenna " + std::to_string(static_cast<int>(a)) + " model " + args[2];
  }
  if (verb == "ambient" && n == 2) {
    if (failed(numberIn(args[1], "the ambient temperature", -40, 150, "C", &a))) return bad;
    model_.setAmbient(a);
    return "ok ambient " + args[1] + " C";
  }
  if (verb == "thermal-tau" && n == 2) {
    if (failed(numberFrom(args[1], "the heat-sink time constant", 0.1, "s", &a))) return bad;
    model_.setThermalSeconds(a);
    return "ok heat-sink time constant " + args[1] + " s";
  }
  if (verb == "temp" && n == 2 && args[1] == "auto") {
    model_.releaseTemperatures();
    return "ok temperatures follow the model";
  }
  if (verb == "temp" && n == 3) {
    if (failed(numberIn(args[1], "the PA temperature", -40, 250, "C", &a)) ||
        failed(numberIn(args[2], "the heat-sink temperature", -40, 250, "C", &b)))
      return bad;
    model_.forceTemperatures(a, b);
    return "ok temperatures " + args[1] + " " + args[2];
  }
  // fault ends in its own usage text and so always has an answer, whereas an empty one from bridge
  // passes the verb on to the checks after it.
  if (verb == "fault") return fault(args, now);
  if (std::string answer = bridge(args); !answer.empty()) return answer;
  if (verb == "state" && n == 1) {
    // Five 64-bit counters of up to 20 digits and 58 characters of labels need 158 bytes plus the
    // terminator.
    char counts[160];
    std::snprintf(counts, sizeof counts,
                  " frames-in %llu frames-out %llu bad-in %llu corrupted-out %llu unanswered %llu",
                  static_cast<unsigned long long>(framesIn_), static_cast<unsigned long long>(framesOut_),
                  static_cast<unsigned long long>(badIn_), static_cast<unsigned long long>(corruptedOut_),
                  static_cast<unsigned long long>(unanswered_));
    // describe takes a fresh reading, which moves the temperatures on to now and can trip a
    // protection, so asking for the state may change it.
    return "ok " + model_.describe(now) + counts;
  }
  return "error usage: freq HZ | drive WATTS | antenna-swr N RATIO | antenna-load N OHMS REACTANCE | "
         "antenna-model N dipole|vertical|endfed|dummy | ambient C | "
         "thermal-tau SECONDS | temp PA SINK | temp auto | fault ... | noise REL | glitch RATE | stray-pf PF | "
         "stray-nh NH | tolerance REL | inductor-q Q | bridge ideal | state";
}

}  // namespace bench
