#include "remote/RemoteCmd.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "config/Banks.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Shell.h"
#include "state/TinyMailbox.h"
#include "state/Works.h"

namespace {

constexpr uint8_t TINY_BEFORE_REBOOT = 0xC5;

bool begins(const char* text, const char* word) { return strncmp(text, word, strlen(word)) == 0; }

void bank(Works* works) {
  trace("ChangeBanco\n");
  ChangeBanco(works);
}

// "RUMOFT01" and "RUMOFT02": the USB spectrum with its FFT size.
void usbSpectrum(Works* works, char enable1600) {
  works->setup->spectrumSource = '1';
  works->setup->Enable1600 = enable1600;
  if (works->trx.statusDivide.load() <= 1) works->trx.statusDivide = 2;
}

// The decimal number after "RUMOFD". A divider below 1 would make the USB
// spectrum's countdown pass below zero and stop its lines until restart:
// refused.
void divider(Works* works, const char* digits) {
  int64_t value = 0;
  bool any = false;
  // Held at INT_MAX before each step, so the product never passes 64 bits.
  for (const char* p = digits; *p >= '0' && *p <= '9'; p++) {
    any = true;
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  if (!any || value < 1) {
    logError("RUMOFD refused: divider \"%s\" is not a number of 1 or more", logEscape(digits, 8).c_str());
    return;
  }
  works->trx.statusDivide = static_cast<int>(value);
}

void reboot(Works* works) {
  TinyPostOnce(works, TINY_BEFORE_REBOOT);
  sleepMs(4000);
  // Shutdown cut the pause short: the program is ending, not the station.
  if (wakeRequested()) return;
  runShell("reboot");
}

}  // namespace

void dispStat(Works* works) {
  const char* text = works->remote.remoteCmdText;
  // The client's text, escaped: it came from the network.
  trace("BUFFER Wsocket : %s\n", logEscape(text, REMOTE_CMD_SIZE).c_str());
  if (begins(text, "RUMOBANK") || begins(text, "RUMOPA1")) {
    bank(works);
  } else if (begins(text, "RUMOTU2")) {
  } else if (begins(text, "RUMOFT00")) {
    works->setup->spectrumSource = '0';
  } else if (begins(text, "RUMOFT01")) {
    usbSpectrum(works, '0');
  } else if (begins(text, "RUMOFT02")) {
    usbSpectrum(works, '1');
  } else if (begins(text, "RUMOFD")) {
    divider(works, text + strlen("RUMOFD"));
  } else if (begins(text, "RUMORB")) {
    reboot(works);
  }
  // "RUMOAN", "RUMOTU0", "RUMOTU1", "RUMOPA0" and any other text: nothing.
}
