#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace {

int send(const char* message) {
  int rc = sd_notify(0, message);
  return rc > 0 ? 1 : rc == 0 ? 0 : -1;
}

}  // namespace

uint64_t serviceWatchdogMs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
  return usec / 1000;
}

int serviceNotifyReady() { return send("READY=1"); }
int serviceWatchdogPing() { return send("WATCHDOG=1"); }
int serviceNotifyStopping() { return send("STOPPING=1"); }
