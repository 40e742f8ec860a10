#include "AmpController.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// A frame longer than any command without its ';' is noise.
constexpr size_t kMaxFrame = 128;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes as a log line can hold them.
std::string visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

bool parseNumber(const std::string& s, double* out) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the controller's frames carry lower-case digits only
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int AmpController::start(Station& station, std::string* error) {
  station_ = &station;
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    stop();
    return -1;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    *error = std::string("ptsname: ") + std::strerror(errno);
    stop();
    return -1;
  }
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    *error = std::string("open ") + name + ": " + std::strerror(errno);
    stop();
    return -1;
  }
  // Raw from the start: nothing we answer may echo back before the
  // controller program has set the line up.
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);

  link_ = station.at(kDevice);
  std::error_code ec;
  fs::remove(link_, ec);
  fs::create_symlink(name, link_, ec);
  if (ec) {
    *error = "cannot link " + link_.string() + ": " + ec.message();
    stop();
    return -1;
  }
  wireFd_ =
      ::open(station.at("var/log/amp-wire.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wireFd_ < 0 || wakeFd_ < 0) {
    *error = std::string("amp-wire.log: ") + std::strerror(errno);
    stop();
    return -1;
  }
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  station.note(std::string("amp: controller on ") + name + " (" + link_.string() + ")");
  return 0;
}

void AmpController::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // The thread also sees stopping_ at its next poll time-out.
    }
    thread_.join();
  }
  if (!link_.empty()) {
    std::error_code ec;
    fs::remove(link_, ec);
    link_.clear();
  }
  for (int* fd : {&master_, &slave_, &wakeFd_, &wireFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void AmpController::run() {
  char buf[512];
  while (!stopping_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = ::poll(fds, 2, 200);
    if (n < 0 && errno != EINTR) return;
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (n <= 0 || !(fds[0].revents & POLLIN)) {
      // A hang-up on the slave side without our own slave open cannot
      // happen; anything else is a pause, not an end.
      if (fds[0].revents & (POLLHUP | POLLERR)) ::usleep(10000);
      continue;
    }
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) continue;
    std::lock_guard<std::mutex> lock(lock_);
    onBytes(buf, static_cast<size_t>(got));
  }
}

void AmpController::onBytes(const char* data, size_t n) {
  for (size_t i = 0; i < n; i++) {
    pending_ += data[i];
    if (data[i] == ';') {
      onFrame(pending_);
      pending_.clear();
    } else if (pending_.size() > kMaxFrame) {
      wire("->", pending_, "(no frame)");
      badIn_++;
      pending_.clear();
    }
  }
}

void AmpController::onFrame(const std::string& frame) {
  framesIn_++;
  double now = monotonicSeconds();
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
  if (now < silentUntil_) {
    wire("->", frame, "(silent)");
    unanswered_++;
    return;
  }
  wire("->", frame, nullptr);
  if (refuse_ > 0) {
    refuse_--;
    send(text.substr(0, 2) + "?;", "(refused)");
    return;
  }
  std::string answer = model_.answer(text, now);
  if (answer.empty()) {
    unanswered_++;
    return;
  }
  send(answer, nullptr);
}

void AmpController::send(const std::string& text, const char* note) {
  uint8_t crc = frameCrc(text);
  if (crcRate_ > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < crcRate_) {
    crc ^= static_cast<uint8_t>(1 + std::uniform_int_distribution<int>(0, 254)(random_));
    note = "(crc corrupted)";
    corruptedOut_++;
  }
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", crc);
  std::string frame = digits + text;
  writeAll(master_, frame);
  framesOut_++;
  wire("<-", frame, note);
}

void AmpController::wire(const char* direction, const std::string& frame, const char* note) {
  std::string line = clockText(6) + " " + direction + " " + visible(frame);
  if (note != nullptr) line += std::string(" ") + note;
  line += "\n";
  writeAll(wireFd_, line);
}

std::string AmpController::fault(const std::vector<std::string>& args, double now) {
  const std::string& kind = args.size() > 1 ? args[1] : "";
  double v = 0;
  if (kind == "silence" && args.size() == 3 && parseNumber(args[2], &v) && v >= 0) {
    silentUntil_ = now + v;
    return "ok silent for " + args[2] + " s";
  }
  if (kind == "crc" && args.size() == 3 && parseNumber(args[2], &v) && v >= 0 && v <= 1) {
    crcRate_ = v;
    return "ok crc corruption rate " + args[2];
  }
  if (kind == "refuse" && args.size() == 3 && parseNumber(args[2], &v) && v >= 0 && v == std::floor(v)) {
    refuse_ = static_cast<int>(v);
    return "ok refusing " + args[2];
  }
  if (kind == "reset" && args.size() == 2) {
    model_.powerUp();
    return "ok controller reset";
  }
  if (kind == "bits" && args.size() == 3) {
    char* end = nullptr;
    unsigned long bits = std::strtoul(args[2].c_str(), &end, 16);
    if (args[2].empty() || *end != '\0' || bits > 0xFF) return "error fault bits needs a hexadecimal byte";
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

std::string AmpController::control(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> lock(lock_);
  double now = monotonicSeconds();
  const std::string& verb = args.empty() ? "" : args[0];
  double a = 0, b = 0;
  if (verb == "freq" && args.size() == 2 && parseNumber(args[1], &a) && a >= 0 && a <= 4294967295.0) {
    model_.setCounter(static_cast<uint32_t>(a));
    return "ok counter " + args[1] + " Hz";
  }
  if (verb == "drive" && args.size() == 2 && parseNumber(args[1], &a) && a >= 0 && a <= 1000) {
    model_.setDrive(a);
    return "ok drive " + args[1] + " W";
  }
  if (verb == "antenna-swr" && args.size() == 3 && parseNumber(args[1], &a) && parseNumber(args[2], &b) &&
      a == std::floor(a) && model_.setAntennaSwr(static_cast<int>(a), b))
    return "ok antenna " + args[1] + " swr " + args[2];
  double c = 0;
  if (verb == "antenna-load" && args.size() == 4 && parseNumber(args[1], &a) && parseNumber(args[2], &b) &&
      parseNumber(args[3], &c) && a == std::floor(a) && model_.setAntennaLoad(static_cast<int>(a), b, c))
    return "ok antenna " + args[1] + " load " + args[2] + " " + args[3] + " ohm";
  AntennaModel model;
  if (verb == "antenna-model" && args.size() == 3 && parseNumber(args[1], &a) && a == std::floor(a) &&
      antennaModelNamed(args[2], &model) && model_.setAntennaModel(static_cast<int>(a), model))
    return "ok antenna " + args[1] + " model " + args[2];
  if (verb == "ambient" && args.size() == 2 && parseNumber(args[1], &a) && a >= -40 && a <= 150) {
    model_.setAmbient(a);
    return "ok ambient " + args[1] + " C";
  }
  if (verb == "thermal-tau" && args.size() == 2 && parseNumber(args[1], &a) && model_.setThermalSeconds(a))
    return "ok heat-sink time constant " + args[1] + " s";
  if (verb == "temp" && args.size() == 2 && args[1] == "auto") {
    model_.releaseTemperatures();
    return "ok temperatures follow the model";
  }
  if (verb == "temp" && args.size() == 3 && parseNumber(args[1], &a) && parseNumber(args[2], &b)) {
    model_.forceTemperatures(a, b);
    return "ok temperatures " + args[1] + " " + args[2];
  }
  if (verb == "fault") return fault(args, now);
  if (verb == "state" && args.size() == 1) {
    char counts[160];
    std::snprintf(counts, sizeof counts,
                  " frames-in %llu frames-out %llu bad-in %llu corrupted-out %llu unanswered %llu",
                  static_cast<unsigned long long>(framesIn_), static_cast<unsigned long long>(framesOut_),
                  static_cast<unsigned long long>(badIn_), static_cast<unsigned long long>(corruptedOut_),
                  static_cast<unsigned long long>(unanswered_));
    return "ok " + model_.describe(now) + counts;
  }
  return "error usage: freq HZ | drive WATTS | antenna-swr N RATIO | antenna-load N OHMS REACTANCE | "
         "antenna-model N dipole|vertical|endfed|dummy | ambient C | "
         "thermal-tau SECONDS | temp PA SINK | temp auto | fault ... | state";
}

}  // namespace bench
