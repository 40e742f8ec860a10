#include "system/Keyb.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "config/Setup.h"
#include "platform/Clock.h"
#include "platform/InputEvents.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "state/Works.h"
#include "system/Update.h"

namespace {

constexpr unsigned SEARCH_PAUSE_MS = 20000;
// An unplugged keyboard fails every read at once; each failure is logged,
// at this pace rather than as fast as the processor can.
constexpr unsigned READ_FAILURE_PAUSE_MS = 1000;

bool running(Works* works) { return works->core.running.load() != 0; }

void screenshot() {
  trace("launching screenshot\n");
  logInfo("launching screenshot");
  // The redirections name the shell's own null device, not a station file.
  runShell(shellWord(sysPath("/usr/bin/fbgrab")) + " " + shellWord(sysPath("/tmp/screen.png")) +
           " >/dev/null 2>&1 </dev/null");
  logInfo("launched screenshot");
  trace("launched screenshot\n");
}

// Waits for the keyboard; false when the program stops first.
bool openWhenPresent(Works* works, Keyboard* kbd) {
  while (running(works)) {
    std::string path;
    if (findKeyboard(&path)) {
      if (openKeyboard(path, kbd) == 0) {
        logInfo("Keyboard opened");
        trace("Keyboard opened\n");
        // Keys must reach no other reader (the console); a device that
        // cannot be grabbed (the bench's FIFO) is read all the same.
        if (grabKeyboard(kbd) != 0) logInfo("Keyboard %s not grabbed (%s): read anyway", path.c_str(), strerror(errno));
        runShell("stty -echo");
        return true;
      }
      int e = errno;
      logError("Cannot open %s, error %d -%s", path.c_str(), e, strerror(e));
      trace("Cannot open %s, error %d -%s\n", path.c_str(), e, strerror(e));
    }
    sleepMs(SEARCH_PAUSE_MS);
  }
  return false;
}

}  // namespace

void keyb(Works* works) {
  trace("keyb open..\n");
  trace("%s\n", std::string(113, '*').c_str());
  logInfo("Keyboard function entered");
  Keyboard kbd;
  if (!openWhenPresent(works, &kbd)) return;
  logInfo("Continuous keyboard loop started, please end using Control C");
  trace("Continuous keyboard loop started, please end using Control C\n");

  while (running(works)) {
    KeyEvent ev;
    int r = readKeyEvent(&kbd, &ev);
    if (r == 0) continue;
    if (r < 0) {
      int e = errno;
      logError("error reading %s, error %d -%s", kbd.path.c_str(), e, strerror(e));
      sleepMs(READ_FAILURE_PAUSE_MS);
      continue;
    }
    // Presses only: releases and the repeats of a held key do nothing.
    if (ev.type != EVENT_KEY || ev.value != 1) continue;
    switch (ev.code) {
      case KEY_CODE_SYSRQ:
        screenshot();
        break;
      case KEY_CODE_F12:
        logInfo("Exited by KEY_F12");
        works->core.running = 0;
        closeKeyboard(&kbd);
        runShell(shellWord(sysPath("/bin/stty")) + " sane");
        runShell(shellWord(sysPath("/usr/bin/tput")) + " clear");
        return;
      case KEY_CODE_F11:
        logInfo("Save setup");
        writeSetup(works);
        break;
      case KEY_CODE_F10:
        RemoteConnection();
        works->sys.sysFlags.fetch_or(0x02);
        break;
      default:
        break;
    }
  }
  closeKeyboard(&kbd);
  runShell("stty sane");
}
