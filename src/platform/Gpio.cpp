#include "platform/Gpio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/Paths.h"

namespace {

// The board's block: every access goes to the chip.
class BoardGpio : public GpioRegs {
 public:
  explicit BoardGpio(volatile uint32_t* base) : base_(base) {}
  ~BoardGpio() override { munmap(const_cast<uint32_t*>(base_), GPIO_BLOCK_SIZE); }
  uint32_t read(unsigned offset) override { return base_[offset / 4]; }
  void write(unsigned offset, uint32_t value) override { base_[offset / 4] = value; }

 private:
  volatile uint32_t* base_;
};

// The bench's panel file, 64 bytes:
//   0..3   "PNL1"
//   4      buttons held down, bit n-1 for button n (the bench writes)
//   5      1 once the Tiny received the power-off command (we write)
//   8..15  the Tiny's readings, four little-endian 16-bit words: version,
//          12 V rail, 15 V rail, amplifier supply (the bench writes)
//   16..19 level reads so far, so the bench knows its presses were seen
//   20..23 state commands received
//   24     the last state command
constexpr size_t PANEL_SIZE = 64;
constexpr unsigned PIN_DATA = 4;
constexpr unsigned PIN_CLOCK = 6;
constexpr unsigned FIRST_BUTTON_PIN = 22;

const char* stateCommandName(uint8_t code) {
  switch (code) {
    case 0x85:
      return "power off";
    case 0x95:
      return "remote on";
    case 0xA5:
      return "remote off";
    case 0xB5:
      return "start-up countdown";
    case 0xC5:
      return "start-up";
    default:
      return "unknown";
  }
}

class SimulatedGpio : public GpioRegs {
 public:
  SimulatedGpio(uint32_t* words, std::string tinyLog)
      : words_(words), panel_(reinterpret_cast<uint8_t*>(words)), tinyLog_(std::move(tinyLog)) {}
  ~SimulatedGpio() override { munmap(words_, PANEL_SIZE); }

  uint32_t read(unsigned offset) override {
    if (offset <= GPFSEL2) return fsel_[offset / 4];
    if (offset != GPLEV0) return 0;
    uint32_t reads = load32(16) + 1;
    store32(16, reads);
    uint8_t held = __atomic_load_n(&panel_[4], __ATOMIC_ACQUIRE);
    uint32_t level = latch_;
    // Buttons: pulled up, a held one reads 0.
    for (unsigned b = 0; b < 6; b++) {
      uint32_t bit = 1u << (FIRST_BUTTON_PIN + b);
      if (held & (1u << b))
        level &= ~bit;
      else
        level |= bit;
    }
    if (!dataIsOutput()) level = (level & ~(1u << PIN_DATA)) | (tinyDrive_ << PIN_DATA);
    return level;
  }

  void write(unsigned offset, uint32_t value) override {
    if (offset <= GPFSEL2) {
      bool wasOutput = dataIsOutput();
      fsel_[offset / 4] = value;
      // The master takes the data line back: the next bits are a command.
      if (!wasOutput && dataIsOutput()) {
        bits_ = 0;
        command_ = 0;
        answering_ = false;
      }
      return;
    }
    uint32_t before = latch_;
    if (offset == GPSET0)
      latch_ |= value;
    else if (offset == GPCLR0)
      latch_ &= ~value;
    else
      return;
    bool clockFell = (before & (1u << PIN_CLOCK)) && !(latch_ & (1u << PIN_CLOCK));
    if (clockFell) onClockFall();
  }

 private:
  bool dataIsOutput() const { return ((fsel_[0] >> (PIN_DATA * 3)) & 7u) == 1u; }

  // The file is used as 32-bit words (the mapping is page-aligned); at is
  // a byte offset, a multiple of 4.
  uint32_t load32(size_t at) const { return __atomic_load_n(&words_[at / 4], __ATOMIC_ACQUIRE); }
  void store32(size_t at, uint32_t v) { __atomic_store_n(&words_[at / 4], v, __ATOMIC_RELEASE); }
  // Readings are 16-bit little-endian, two to a word from byte 8 on.
  uint16_t reading(unsigned index) const {
    uint32_t word = load32(8 + 4 * (index / 2));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&word) + 2 * (index % 2);
    return static_cast<uint16_t>((b[0] | (b[1] << 8)) & 0x0FFF);
  }

  // The Tiny samples the data line on the clock's falling edge while the
  // master drives it, and puts its answer bits out on the falling edge
  // once the master has let go of the line.
  void onClockFall() {
    if (dataIsOutput()) {
      if (bits_ >= 8) return;
      command_ = static_cast<uint8_t>((command_ << 1) | ((latch_ >> PIN_DATA) & 1u));
      if (++bits_ == 8) commandReceived();
      return;
    }
    if (!answering_) return;
    tinyDrive_ = answerBit_ >= 0 ? (answer_ >> answerBit_) & 1u : 1u;
    answerBit_--;
  }

  void commandReceived() {
    switch (command_) {
      case 0xB0:
      case 0xD0:
        answer_ = reading(0);
        break;
      case 0xD1:
        answer_ = reading(1);
        break;
      case 0xD2:
        answer_ = reading(2);
        break;
      case 0xD3:
        answer_ = reading(3);
        break;
      default:
        // State commands are acknowledged with their own code.
        answer_ = command_;
        break;
    }
    if ((command_ & 7u) == 5u) stateCommand();
    answering_ = true;
    answerBit_ = 11;
  }

  void stateCommand() {
    store32(20, load32(20) + 1);
    __atomic_store_n(&panel_[24], command_, __ATOMIC_RELEASE);
    FILE* f = fopen(tinyLog_.c_str(), "a");
    if (f != nullptr) {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      struct tm tm;
      localtime_r(&ts.tv_sec, &tm);
      fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d.%03ld state command 0x%02X (%s)\n", tm.tm_year + 1900, tm.tm_mon + 1,
              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000, command_, stateCommandName(command_));
      fclose(f);
    }
    // Last, so that the line is in the log before the bench pulls the plug.
    if (command_ == 0x85) __atomic_store_n(&panel_[5], 1, __ATOMIC_RELEASE);
  }

  uint32_t* words_;
  uint8_t* panel_;
  std::string tinyLog_;
  uint32_t fsel_[3] = {};
  uint32_t latch_ = 0;
  uint32_t tinyDrive_ = 1;
  int bits_ = 0;
  uint8_t command_ = 0;
  bool answering_ = false;
  uint32_t answer_ = 0;
  int answerBit_ = -1;
};

}  // namespace

std::unique_ptr<GpioRegs> gpioOpenSimulated(const std::string& panelFile, const std::string& tinyLog) {
  int fd = open(panelFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(PANEL_SIZE)) {
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, PANEL_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return nullptr;
  return std::make_unique<SimulatedGpio>(static_cast<uint32_t*>(map), tinyLog);
}

std::unique_ptr<GpioRegs> gpioOpen(GpioOpenStatus* status, long* mapResult) {
  *status = GPIO_OPEN_OK;
  // Only a station root can hold the panel file; the board has no root.
  if (onBench()) {
    std::string panel = sysPath(PANEL_SHARED_FILE);
    if (access(panel.c_str(), F_OK) == 0) {
      auto sim = gpioOpenSimulated(panel, sysPath("/var/log/tiny.log"));
      if (sim) return sim;
      *status = GPIO_OPEN_FAILED;
      return nullptr;
    }
  }
  int fd = open(sysPath("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    *status = GPIO_OPEN_FAILED;
    return nullptr;
  }
  void* map = mmap(nullptr, GPIO_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, GPIO_PHYS_BASE);
  close(fd);
  if (map == MAP_FAILED) {
    *status = GPIO_MAP_FAILED;
    *mapResult = reinterpret_cast<long>(map);
    return nullptr;
  }
  return std::make_unique<BoardGpio>(static_cast<volatile uint32_t*>(map));
}
