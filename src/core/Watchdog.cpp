/*
 * Decides whether the service manager gets its ping, by comparing the watched threads' beat
 * counters with the values kept in the caller's pacer. WatchdogStart must run first to set that
 * baseline. WatchdogCycle is then called repeatedly and moves the baseline only when it pings.
 */
#include "core/Watchdog.h"

#include "platform/Log.h"
#include "platform/ServiceNotify.h"
#include "state/Works.h"

namespace {

// A watched thread moved on since the last ping, or is not running.
bool progressed(const au8& runningFlag, const au32& beats, uint32_t last) {
  // Tested for inequality, not for growth, so a counter that wraps round to 0 still counts as
  // progress.
  return runningFlag.load() == 0 || beats.load() != last;
}

}  // namespace

void WatchdogStart(Works* works, WatchdogPacer& pacer, uint64_t intervalMs, uint64_t nowMs) {
  pacer.intervalMs = intervalMs;
  pacer.lastPingMs = nowMs;
  // The first ping also needs the threads to move on after the start.
  pacer.lastTimerBeats = works->core.timerBeats.load();
  pacer.lastLinBeats = works->amp.linBeats.load();
  pacer.lastWsockBeats = works->remote.wsockBeats.load();
  pacer.lastDoorBeats = works->remote.doorBeats.load();
  pacer.stalled = false;
}

int WatchdogCycle(Works* works, WatchdogPacer& pacer, uint64_t nowMs) {
  // With an interval of 30000 ms the check falls due 15000 ms after the last ping.
  if (pacer.intervalMs == 0 || nowMs - pacer.lastPingMs < pacer.intervalMs / 2) return 0;
  const CoreState& core = works->core;
  const AmpState& amp = works->amp;
  const RemoteState& remote = works->remote;
  const char* stuck = nullptr;
  // Only the first stuck thread in this order is named in the log.
  if (!progressed(core.timerRunning, core.timerBeats, pacer.lastTimerBeats))
    stuck = "the supervisor";
  else if (!progressed(amp.linRunning, amp.linBeats, pacer.lastLinBeats))
    stuck = "the amplifier link";
  else if (!progressed(remote.wsockWatched, remote.wsockBeats, pacer.lastWsockBeats))
    stuck = "the remote server";
  else if (!progressed(remote.doorWatched, remote.doorBeats, pacer.lastDoorBeats))
    stuck = "the remote port's front door";
  // The baseline and lastPingMs stay untouched here, so each following call checks again and pings
  // as soon as all have moved.
  if (stuck != nullptr) {
    if (!pacer.stalled)
      logError("watchdog: %s made no progress for %llu ms, no ping", stuck,
               static_cast<unsigned long long>(nowMs - pacer.lastPingMs));
    pacer.stalled = true;
    return -1;
  }
  if (pacer.stalled) logInfo("watchdog: every thread moves on again, pinging");
  pacer.stalled = false;
  // A thread must beat again after these loads to earn the next ping.
  pacer.lastTimerBeats = core.timerBeats.load();
  pacer.lastLinBeats = amp.linBeats.load();
  pacer.lastWsockBeats = remote.wsockBeats.load();
  pacer.lastDoorBeats = remote.doorBeats.load();
  pacer.lastPingMs = nowMs;
  serviceWatchdogPing();
  return 1;
}
