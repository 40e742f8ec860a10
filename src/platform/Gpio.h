// The GPIO register block of the BCM2835 family, behind four operations
// on its registers. On the board it is 4096 bytes of /dev/mem mapped at
// 0x3F200000. On a bench root it is a block simulated in this process: the
// button levels come from the bench's shared panel file, and a model of the
// supervisor microcontroller (the Tiny) answers the bit-banged link on
// GPIO4 (data) and GPIO6 (clock) bit by bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Byte offsets of the registers used.
inline constexpr unsigned GPFSEL0 = 0x00;
inline constexpr unsigned GPFSEL1 = 0x04;
inline constexpr unsigned GPFSEL2 = 0x08;
inline constexpr unsigned GPSET0 = 0x1C;
inline constexpr unsigned GPCLR0 = 0x28;
inline constexpr unsigned GPLEV0 = 0x34;
inline constexpr unsigned GPPUD = 0x94;
inline constexpr unsigned GPPUDCLK0 = 0x98;

inline constexpr uint32_t GPIO_PHYS_BASE = 0x3F200000;
inline constexpr unsigned GPIO_BLOCK_SIZE = 4096;

class GpioRegs {
 public:
  virtual ~GpioRegs() = default;
  virtual uint32_t read(unsigned offset) = 0;
  virtual void write(unsigned offset, uint32_t value) = 0;
};

// The file of a bench root that holds the panel's state; its presence is
// what makes a root a bench for this door.
inline constexpr const char* PANEL_SHARED_FILE = "/var/bench/panel";

enum GpioOpenStatus { GPIO_OPEN_OK = 0, GPIO_OPEN_FAILED = 1, GPIO_MAP_FAILED = 2 };

// Opens the block. On failure *status says which step failed, and for a
// failed mapping *mapResult holds what mmap returned.
std::unique_ptr<GpioRegs> gpioOpen(GpioOpenStatus* status, long* mapResult);

// The simulated block over a given panel file (tests use their own); null
// when the file cannot be mapped.
std::unique_ptr<GpioRegs> gpioOpenSimulated(const std::string& panelFile, const std::string& tinyLog);
