/*
 * Runs the front-panel loop: maps the GPIO registers, sets up the pins, then repeats one cycle
 * until core.running reads zero. Each cycle serves the Tiny link first, then reads the button
 * levels, merges in the remote buttons and times the result into key events for DecodeTasto. Panel
 * controls are served last, so keys and controls act one after the other on this thread.
 */
#include "ui/Gpio.h"

#include <cstdlib>

#include "platform/Clock.h"
#include "platform/Gpio.h"
#include "platform/Log.h"
#include "state/Works.h"
#include "ui/ButtonTiming.h"
#include "ui/Keys.h"
#include "ui/PanelControls.h"
#include "ui/RemoteButtons.h"
#include "ui/TinyLink.h"

namespace {

constexpr unsigned PIN_FW_LINE = 13;
constexpr unsigned PIN_CYCLE = 16;
// Bits 22 to 27, the six pins counted from BUTTON_FIRST_PIN; the two must change together.
constexpr uint32_t BUTTON_PINS = 0x0FC00000;
constexpr unsigned PULL_UP = 2;
constexpr unsigned PULL_WAIT_US = 10;
constexpr unsigned CYCLE_SLEEP_US = 2000;

void setUp(GpioLines& lines) {
  for (unsigned pin : {TINY_PIN_DATA, TINY_PIN_CLOCK, PIN_CYCLE}) lines.function(pin, 1);
  // The firmware line is preset high before it becomes an output.
  lines.setMask = 1u << PIN_FW_LINE;
  lines.clearMask = 0;
  lines.flush();
  lines.function(PIN_FW_LINE, 1);
  for (unsigned pin = BUTTON_FIRST_PIN; pin < BUTTON_FIRST_PIN + BUTTONS; pin++) lines.function(pin, 0);
  // The pull value must stand in GPPUD before and while GPPUDCLK0 clocks it into the chosen pins,
  // hence the two waits; both registers are then cleared.
  lines.regs->write(GPPUD, PULL_UP);
  sleepUs(PULL_WAIT_US);
  lines.regs->write(GPPUDCLK0, BUTTON_PINS);
  sleepUs(PULL_WAIT_US);
  lines.regs->write(GPPUD, 0);
  lines.regs->write(GPPUDCLK0, 0);
}

}  // namespace

void GPIO(Works* works) {
  logInfo("GPIO operations start\n");
  GpioOpenStatus status = GPIO_OPEN_OK;
  long mapResult = 0;
  std::unique_ptr<GpioRegs> regs = gpioOpen(&status, &mapResult);
  if (status == GPIO_OPEN_FAILED) {
    logError("can't open /dev/mem");
    std::exit(8);
  }
  if (status == GPIO_MAP_FAILED) {
    logError("mmap error %ld\n", mapResult);
    std::exit(-1);
  }
  GpioLines lines;
  lines.regs = regs.get();
  setUp(lines);
  logInfo("GPIO loop start\n");
  works->ui.gpioRunning = 1;

  ButtonTiming timing;
  RemoteButtonMerge remote;
  bool served = false;
  while (works->core.running.load() != 0) {
    lines.high(PIN_CYCLE);
    lines.flush();
    if (works->sys.sysFlags.load() & 0x01)
      lines.low(PIN_FW_LINE);
    else
      lines.high(PIN_FW_LINE);
    lines.flush();
    TinySchedule(works, &served);
    TinyTransfer(works, lines, &served);
    // One time stamp serves the remote merge and the press timing, so both judge the cycle by the
    // same instant.
    double now = monoSeconds();
    uint32_t levels = MergeRemoteButtons(works, remote, lines.levels(), now);
    ButtonCycle(works, timing, levels, now, DecodeTasto);
    ServePanelControl(works);
    sleepUs(CYCLE_SLEEP_US);
  }
  works->ui.gpioRunning = 0;
  logInfo("GPIO operations end\n");
}
