/*
 * Plays the front panel through a 64-byte shared mapping: the bench stores button levels and Tiny
 * readings, the controller's side its read counters and the power-off mark. start() maps a fresh
 * file and launches a thread that looks for the mark about every 10 ms and refreshes the supply
 * reading about twice a second. Control requests change the button byte, then watch the read
 * counter to learn whether the controller has had time to see it.
 */
#include "Panel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr size_t kSize = 64;
constexpr const char* kFile = "var/bench/panel";
// The Tiny's readings as the boards scale them: 3.3 V over 8 bits behind
// a divider of 118/18 on the 60 W model, of 348/18 on the 120 W one.
double voltsPerCount(bool highPower) { return 3.3 * (highPower ? 348.0 : 118.0) / 255.0 / 18.0; }
constexpr uint16_t kVersion = 0x21;
constexpr double kRail12 = 12.0, kRail15 = 15.0;
// Reads of the levels a press needs to be seen: the controller accepts a
// change after six differing samples.
constexpr uint32_t kSeenReads = 15;
constexpr double kShortPressSeconds = 0.1;
constexpr double kWaitSeconds = 20.0;

// Rounds to the nearest count and clamps to one byte: on the 60 W scale 12 V is 12 / 0.0848 = 141,
// 15 V is 177, and anything above about 21.6 V reads 255.
uint16_t counts(double volts, bool highPower = false) {
  double c = std::round(volts / voltsPerCount(highPower));
  // The board keeps the low 8 bits of the answer, so the Tiny sends 8-bit readings.
  return static_cast<uint16_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

// Stores in host byte order, which is the layout's order on a little-endian host; AT must be even
// to keep the access aligned.
void put16(uint8_t* map, size_t at, uint16_t v) { __atomic_store(reinterpret_cast<uint16_t*>(map + at), &v, __ATOMIC_RELEASE); }

std::string initialContent() {
  std::string s(kSize, '\0');
  std::memcpy(s.data(), "PNL1", 4);
  return s;
}

// "4" or "4,5,6" -> the mask; 0 for anything else.
uint8_t parseButtons(const std::string& text) {
  uint8_t mask = 0;
  std::stringstream in(text);
  std::string part;
  // "4,5,6" sets 0x08, 0x10 and 0x20, giving 0x38; one bad part such as "7" or "12" rejects the
  // whole text.
  while (std::getline(in, part, ',')) {
    if (part.size() != 1 || part[0] < '1' || part[0] > '6') return 0;
    mask |= static_cast<uint8_t>(1u << (part[0] - '1'));
  }
  return mask;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int layoutPanel(const fs::path& root, std::string* error) {
  return writeFileIfMissing(root / kFile, initialContent(), error);
}

int Panel::start(Station& station, std::string* error) {
  station_ = &station;
  fs::path path = station.at(kFile);
  // A power-up: nothing held, no power-off pending.
  if (replaceFile(path, initialContent(), fs::perms(0644), error) != 0) return -1;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return -1;
  }
  void* map = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    *error = "cannot map " + path.string() + ": " + std::strerror(errno);
    return -1;
  }
  map_ = static_cast<uint8_t*>(map);
  // Filled in before the thread starts, which may overwrite the supply; that reads 0 V until the
  // amp peer gives a figure.
  put16(map_, 8, kVersion);
  put16(map_, 10, counts(kRail12));
  put16(map_, 12, counts(kRail15));
  put16(map_, 14, counts(0));
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
  return 0;
}

void Panel::stop() {
  stopping_ = true;
  // The thread uses the mapping, so it must end before the unmapping; the null pointer makes a
  // second call harmless.
  if (thread_.joinable()) thread_.join();
  if (map_ != nullptr) {
    ::munmap(map_, kSize);
    map_ = nullptr;
  }
}

void Panel::setButtons(uint8_t held) { __atomic_store_n(&map_[4], static_cast<uint8_t>(held & 0x3F), __ATOMIC_RELEASE); }

uint8_t Panel::buttons() const { return __atomic_load_n(&map_[4], __ATOMIC_ACQUIRE); }

uint32_t Panel::reads() const {
  uint32_t v;
  __atomic_load(reinterpret_cast<uint32_t*>(map_ + 16), &v, __ATOMIC_ACQUIRE);
  return v;
}

bool Panel::waitReads(uint32_t from, uint32_t count, double minSeconds) {
  double start = now();
  for (;;) {
    double elapsed = now() - start;
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFFE to 0x0000000D counts as 15
    // reads.
    if (reads() - from >= count && elapsed >= minSeconds) return true;
    // The 20 s come on top of the minimum time, so an unseen 5 s hold fails after about 25 s.
    if (elapsed > minSeconds + kWaitSeconds || powerCut_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Panel::powerCheck() {
  if (powerCut_ || __atomic_load_n(&map_[5], __ATOMIC_ACQUIRE) == 0) return;
  int pid = station_->controllerPid.load();
  // With no controller running the mark stays pending and is looked at again on the next tick.
  if (pid <= 0) return;
  // Both flags are set before the kill, so whoever notices the exit can already see the cause; the
  // negative pid signals the whole process group.
  powerCut_ = true;
  station_->poweredOff = true;
  ::kill(-pid, SIGKILL);
  station_->say("the Tiny got the power-off command 0x85: power cut, hfamp (pid " + std::to_string(pid) +
                ") ends at once, as the board does when the panel powers it off");
}

void Panel::supplyUpdate() {
  Peer* amp = station_->peer("amp");
  if (amp == nullptr) return;
  // Requests to peers must not overlap, so the amp is asked under the control lock. A busy lock
  // skips this round, because waiting would hold up powerCheck() on the same thread.
  std::unique_lock<std::mutex> lock(station_->controlLock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::string state = amp->control({"state"});
  size_t at = state.find(" supply ");
  if (at == std::string::npos) return;
  // The number follows the eight characters of " supply "; with a 120 rating, 48 V becomes 48 /
  // 0.2502 = 192.
  double volts = std::strtod(state.c_str() + at + 8, nullptr);
  put16(map_, 14, counts(volts, state.find(" rating 120") != std::string::npos));
}

void Panel::run() {
  int tick = 0;
  while (!stopping_) {
    powerCheck();
    if (tick++ % 50 == 0) supplyUpdate();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Panel::control(const std::vector<std::string>& args) {
  const char* usage = "error usage: press BUTTONS | hold BUTTONS SECONDS | down BUTTONS | up BUTTONS | state";
  if (args.empty()) return usage;
  const std::string& verb = args[0];
  if (verb == "state" && args.size() == 1) {
    char text[160];
    uint32_t commands;
    __atomic_load(reinterpret_cast<uint32_t*>(map_ + 20), &commands, __ATOMIC_ACQUIRE);
    std::snprintf(text, sizeof text, "ok held 0x%02x reads %u state-commands %u last 0x%02x power %s", buttons(),
                  reads(), commands, __atomic_load_n(&map_[24], __ATOMIC_ACQUIRE), powerCut_ ? "off" : "on");
    return text;
  }
  if (args.size() < 2) return usage;
  uint8_t mask = parseButtons(args[1]);
  if (mask == 0) return "error buttons are 1..6, several joined by commas: " + args[1];
  if (powerCut_) return "error the power is off";
  if (verb == "down" && args.size() == 2) {
    setButtons(buttons() | mask);
    // The baseline is read after the button byte changes, so reads made before the change do not
    // count.
    return waitReads(reads(), kSeenReads, 0) ? "ok" : "error the panel is not being read";
  }
  if (verb == "up" && args.size() == 2) {
    setButtons(buttons() & ~mask);
    return waitReads(reads(), kSeenReads, 0) ? "ok" : "error the panel is not being read";
  }
  double seconds = kShortPressSeconds;
  if (verb == "hold" && args.size() == 3) {
    char* end = nullptr;
    seconds = std::strtod(args[2].c_str(), &end);
    if (end == args[2].c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 600)
      return "error hold needs SECONDS between 0 and 600";
  } else if (verb != "press" || args.size() != 2) {
    return usage;
  }
  setButtons(buttons() | mask);
  bool seen = waitReads(reads(), kSeenReads, seconds);
  // Releases even when the press went unseen, so a failed request leaves none of its buttons held,
  // including those an earlier "down" had pressed.
  setButtons(buttons() & ~mask);
  // Released, and read often enough that the release has been handled.
  if (!waitReads(reads(), kSeenReads, 0) || !seen) return "error the panel is not being read";
  return "ok";
}

}  // namespace bench
