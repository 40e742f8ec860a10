// The service manager's watchdog. The panel is the amplifier's only face,
// so a program that hangs must be restarted: the supervisor pings from its
// cycle, but only while every thread it watches (itself, the amplifier
// link and the remote server) moved on since the last ping. A deadlock, a
// stuck link thread or a remote server that is stuck or has ended then
// stops the pings and the manager restarts the program. While no
// supervisor runs (EnableTime off), main's idle loop pings in its place.
#pragma once

#include <cstdint>

struct Works;

struct WatchdogPacer {
  uint64_t intervalMs = 0;  // the manager's watchdog time; 0: no watchdog
  uint64_t lastPingMs = 0;
  uint32_t lastTimerBeats = 0;
  uint32_t lastLinBeats = 0;
  uint32_t lastWsockBeats = 0;
  uint32_t lastDoorBeats = 0;
  bool stalled = false;  // the stall has been logged
};

// Takes the manager's watchdog time and starts counting from now.
void WatchdogStart(Works* works, WatchdogPacer& pacer, uint64_t intervalMs, uint64_t nowMs);

// Pings once half the watchdog time has passed since the last ping, if
// every running watched thread made progress since then; a thread that is
// not running (its setting off, or ended) is not waited for -- except the
// remote server, which counts from its start to an orderly shutdown. Returns 1
// when it pinged, 0 when not yet due or without a watchdog, -1 when a
// thread made no progress.
int WatchdogCycle(Works* works, WatchdogPacer& pacer, uint64_t nowMs);
