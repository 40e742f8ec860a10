// The two-wire link to the Tiny (the supervisor microcontroller): one
// command byte out on GPIO4 clocked by GPIO6, most significant bit first,
// then 12 answer bits in. The front-panel thread is its only user; other
// threads ask through the one-byte slots below.
#pragma once

#include <cstdint>

#include "state/Types.h"

struct Works;
class GpioRegs;

// Priority slot: a command that pre-empts the poll; 0 = none. Written by
// the menus (remote on/off) and by the power-off sequence, cleared here.
extern au8 tempflag_processextREMLOCOFF;

inline constexpr unsigned TINY_PIN_DATA = 4;
inline constexpr unsigned TINY_PIN_CLOCK = 6;
inline constexpr int TINY_POLL_IDLE_CYCLES = 200;
inline constexpr unsigned TINY_WAIT_US = 200;

// The output lines of the thread: two shadow masks written to GPSET0 and
// GPCLR0 after every change, and the function select of single pins.
struct GpioLines {
  GpioRegs* regs = nullptr;
  uint32_t setMask = 0;
  uint32_t clearMask = 0;

  void high(unsigned pin) {
    setMask |= 1u << pin;
    clearMask &= ~(1u << pin);
  }
  void low(unsigned pin) {
    clearMask |= 1u << pin;
    setMask &= ~(1u << pin);
  }
  void flush();
  // Function select of one pin: 0 input, 1 output.
  void function(unsigned pin, unsigned fn);
  uint32_t levels();
};

// Scheduling, while the link is idle (tinyCmd 0xFF): counts the idle
// cycles down and then picks the priority slot, the external request or
// the next reading of the poll. *served marks that a request was taken.
void TinySchedule(Works* works, bool* served);

// Sends tinyCmd when it is not 0xFF and stores the answer in its slot; a
// served request is then cleared. About 10 ms with the 200 µs waits.
void TinyTransfer(Works* works, GpioLines& lines, bool* served);
