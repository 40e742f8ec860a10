// Time: the monotonic clock for every interval, the wall clock for the
// date text and the key-time reference, and sleeps. Nothing else in src/
// reads a clock.
//
// Shutdown: wakeAll() makes every sleep return at once from then on and
// wakes every waitReadable(), so that threads blocked in a pause or a read
// get back to their loop test and see `running` cleared.
#pragma once

#include <cstdint>
#include <cstddef>
#include <ctime>

struct pollfd;

uint64_t monoMs();
uint64_t monoUs();
double monoSeconds();
time_t wallTime();                  // time(): seconds since the epoch
void localTimeNow(struct tm* out);  // the wall clock broken down in local time
// gettimeofday(): seconds and microseconds of the wall clock.
void wallClockUs(uint32_t& seconds, uint32_t& microseconds);

void sleepMs(unsigned ms);
void sleepUs(unsigned us);
// Sleeps until the monotonic clock reads deadlineUs (monoUs()); at once
// when it has passed.
void sleepUntilUs(uint64_t deadlineUs);
// This thread's timed waits end as close to their time as the kernel can
// (its timer slack is 1 us): for the threads whose pauses are timing.
void preciseTimers();
// A pause that wakeAll() does not cut short (for shutdown's own waits).
void sleepMsUninterrupted(unsigned ms);

// Waits until fd is readable, the timeout (ms, -1 = none) has passed, or
// wakeAll() was called. Returns 1 readable, 0 timeout, -1 woken or error.
int waitReadable(int fd, int timeoutMs);
// The same for room to write.
int waitWritable(int fd, int timeoutMs);

// A wake-up for the waits of one thread: signal() makes its waitReadable
// return at once (once), so that it looks at its loop test before its
// time-out.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  void signal();
  // Forgets a signal not yet seen.
  void clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};
// As above, also returning -1 when wake was signalled.
int waitReadable(int fd, int timeoutMs, Wake* wake);

// Waits on many descriptors at once (poll(2) over fds, their revents
// filled in), also waking for wake (cleared) or wakeAll(). Returns the
// number of ready descriptors, 0 at the time-out or when wake was
// signalled, -1 at shutdown (or when the poll itself failed).
int waitMany(struct pollfd* fds, size_t count, int timeoutMs, Wake* wake);

void wakeAll();
bool wakeRequested();
// Tests that run several stations in one process start each one awake.
void wakeReset();
