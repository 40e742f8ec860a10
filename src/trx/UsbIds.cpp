/*
 * Fills the four USB id fields of the transceiver state, first with the defaults and then with
 * what the id file overrides. Each line is split into words, matched against a small table of
 * names that refer straight to the fields, and stored only if its value parses. Lines that set
 * nothing are counted and only the first few are logged.
 */
#include "trx/UsbIds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

constexpr size_t LINE_MAX_CHARS = 80;
constexpr int LINES_LOGGED = 3;

// A four-digit hexadecimal id, with or without "0x".
bool parseId(const char* text, int* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 16);
  // Rejects text without digits, trailing characters and values beyond 16 bits; "00f1" gives 241,
  // "00f1x" fails.
  if (end == text || *end != 0 || v < 0 || v > 0xFFFF) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

void LoadUsbIds(Works* works) {
  TrxState& trx = works->trx;
  // Stored before the file is opened, so the early return below still leaves usable ids.
  trx.usbVendor = USB_DEFAULT_VENDOR;
  trx.usbTransceiver = USB_DEFAULT_TRANSCEIVER;
  trx.usbReceiverS1 = USB_DEFAULT_RECEIVER_S1;
  trx.usbReceiverS2 = USB_DEFAULT_RECEIVER_S2;
  OpenResult how;
  FILE* f = openForReading(USB_ID_FILE, &how);
  if (f == nullptr) {
    if (how != OpenResult::Missing)
      logError("can't read %s: %s; the default USB ids are used", USB_ID_FILE, unreadableText(USB_ID_FILE, how).c_str());
    return;
  }
  struct {
    const char* name;
    ai32& field;
  } keys[] = {{"vendor", trx.usbVendor},
              {"transceiver", trx.usbTransceiver},
              {"receiverS1", trx.usbReceiverS1},
              {"receiverS2", trx.usbReceiverS2}};
  std::string line;
  int number = 0;
  int notUnderstood = 0;
  while (readBoundedLine(f, line, LINE_MAX_CHARS)) {
    number++;
    char name[32], value[32], extra[2];
    int n = sscanf(line.c_str(), "%31s %31s %1s", name, value, extra);
    // A blank line leaves name unset, so n has to be tested first.
    if (n <= 0 || name[0] == '#') continue;
    bool used = false;
    for (auto& k : keys) {
      int id = 0;
      // A third word makes n 3 and rejects the line. A name given twice keeps its last good value.
      if (n == 2 && strcmp(name, k.name) == 0 && parseId(value, &id)) {
        k.field = id;
        used = true;
      }
    }
    // A binary file would fill the log: the first few are enough to see it.
    if (!used && ++notUnderstood <= LINES_LOGGED)
      logInfo("%s line %d not understood: %s", USB_ID_FILE, number, logEscape(line).c_str());
  }
  fclose(f);
  // With five bad lines, three are logged and this reports 2 more.
  if (notUnderstood > LINES_LOGGED)
    logInfo("%s: %d more lines not understood", USB_ID_FILE, notUnderstood - LINES_LOGGED);
  logInfo("USB ids: vendor %04x transceiver %04x receivers %04x %04x", trx.usbVendor.load(),
          trx.usbTransceiver.load(), trx.usbReceiverS1.load(), trx.usbReceiverS2.load());
}
