/*
 * Bit-bangs one command at a time over two GPIO lines, in two steps that share tinyCmd, where 0xFF
 * means idle. TinySchedule fills an idle slot; TinyTransfer clocks the byte out, reads the answer,
 * files it by the command's low bits and frees the slot. The served flag tells the second step
 * that a request, not a poll, was sent.
 */
#include "ui/TinyLink.h"

#include "platform/Clock.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "state/Works.h"

au8 tempflag_processextREMLOCOFF{0};

void GpioLines::flush() {
  regs->write(GPSET0, setMask);
  regs->write(GPCLR0, clearMask);
}

// Ten pins share a register, three bits each: pin 6 is offset 0, shift 18. The field is zeroed
// first, so the pin passes through input on its way to another function.
void GpioLines::function(unsigned pin, unsigned fn) {
  unsigned reg = (pin / 10) * 4;
  unsigned shift = (pin % 10) * 3;
  uint32_t v = regs->read(reg);
  v &= ~(7u << shift);
  regs->write(reg, v);
  if (fn != 0) regs->write(reg, v | (fn << shift));
}

uint32_t GpioLines::levels() { return regs->read(GPLEV0); }

namespace {

const uint8_t POLL_CODES[4] = {0xD1, 0xD2, 0xD3, 0xD0};

void wait() { sleepUs(TINY_WAIT_US); }

// The low three bits choose the field: 0xD3 gives 3, so tinyVamp. Remainders 4, 6 and 7 store
// nothing.
void storeAnswer(UiState& ui, uint8_t code, uint8_t value) {
  switch (code & 7u) {
    case 0:
      ui.tinyVersion = value;
      break;
    case 1:
      ui.tinyV12 = value;
      break;
    case 2:
      ui.tinyV15 = value;
      break;
    case 3:
      ui.tinyVamp = value;
      break;
    case 5:
      ui.tinyState = value;
      break;
    default:
      break;
  }
}

}  // namespace

void TinySchedule(Works* works, bool* served) {
  UiState& ui = works->ui;
  if (ui.tinyCmd.load() != 0xFF) return;
  int countdown = ui.tinyPollCountdown.load();
  // From 200, 200 idle calls count down and the next one picks.
  if (countdown != 0) {
    ui.tinyPollCountdown = countdown - 1;
    return;
  }
  ui.tinyPollCountdown = TINY_POLL_IDLE_CYCLES;
  uint8_t priority = tempflag_processextREMLOCOFF.load();
  uint8_t external = ui.tinyExtRequest.load();
  if (priority != 0) {
    trace("CMD TINY PRIORITY %0x\n", priority);
    ui.tinyCmd = priority;
    tempflag_processextREMLOCOFF = 0;
    *served = true;
  } else if (external != 0) {
    trace("CMD TINY EXT %0x\n", external);
    ui.tinyCmd = external;
    *served = true;
  } else {
    uint8_t idx = ui.tinyPollIdx.load();
    if (idx < 4) {
      ui.tinyCmd = POLL_CODES[idx];
      ui.tinyPollIdx = static_cast<uint8_t>(idx + 1);
    } else {
      // The fifth choice of a round sends nothing.
      ui.tinyPollIdx = 0;
    }
  }
}

void TinyTransfer(Works* works, GpioLines& lines, bool* served) {
  UiState& ui = works->ui;
  uint8_t code = ui.tinyCmd.load();
  if (code == 0xFF) return;
  for (int bit = 7; bit >= 0; bit--) {
    lines.high(TINY_PIN_CLOCK);
    lines.flush();
    wait();
    if (code & (1u << bit))
      lines.high(TINY_PIN_DATA);
    else
      lines.low(TINY_PIN_DATA);
    lines.flush();
    wait();
    lines.low(TINY_PIN_CLOCK);
    lines.flush();
    wait();
  }
  // Released before the answer so the Tiny can drive the line.
  lines.function(TINY_PIN_DATA, 0);
  lines.high(TINY_PIN_CLOCK);
  lines.high(TINY_PIN_DATA);
  lines.flush();
  wait();
  wait();
  wait();
  uint32_t answer = 0;
  for (int i = 0; i < 12; i++) {
    lines.low(TINY_PIN_CLOCK);
    lines.flush();
    wait();
    // Sampled while the clock is low; the first four of the twelve bits are dropped when the
    // answer is stored.
    answer = (answer << 1) | ((lines.levels() >> TINY_PIN_DATA) & 1u);
    lines.high(TINY_PIN_CLOCK);
    lines.flush();
    wait();
  }
  // Data is set high before it becomes an output again, so it doesn't dip.
  lines.high(TINY_PIN_CLOCK);
  lines.high(TINY_PIN_DATA);
  lines.flush();
  lines.function(TINY_PIN_DATA, 1);
  storeAnswer(ui, code, static_cast<uint8_t>(answer & 0xFF));
  ui.tinyCmd = 0xFF;
  if (*served) {
    ui.tinyExtRequest = 0;
    *served = false;
  }
}
