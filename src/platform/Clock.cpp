/*
 * Reads the clocks and makes threads pause or wait on descriptors, with one shutdown state held in
 * two forms: the flag g_wake with its condition variable for long sleeps, and an eventfd for
 * poll(). wakeAll() sets both and they stay set until wakeReset(), so later interruptible waits
 * return at once. A Wake object adds an eventfd of its own, which the wait that sees it empties.
 */
#include "platform/Clock.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> g_wake{false};
std::mutex g_wakeLock;
std::condition_variable g_wakeCv;

int wakeFd() {
  static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

uint64_t clockNs(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t monoMs() { return clockNs(CLOCK_MONOTONIC) / 1000000ull; }
uint64_t monoUs() { return clockNs(CLOCK_MONOTONIC) / 1000ull; }
double monoSeconds() { return static_cast<double>(clockNs(CLOCK_MONOTONIC)) / 1e9; }
time_t wallTime() { return time(nullptr); }

void localTimeNow(struct tm* out) {
  time_t now = time(nullptr);
  localtime_r(&now, out);
}

void wallClockUs(uint32_t& seconds, uint32_t& microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  seconds = static_cast<uint32_t>(tv.tv_sec);
  microseconds = static_cast<uint32_t>(tv.tv_usec);
}

void sleepUs(unsigned us) {
  if (g_wake.load()) return;
  // Short pauses (the link's 1 ms poll) sleep plainly; long ones wait on
  // the wake condition so that shutdown does not sit out a whole second.
  if (us < 20000) {
    struct timespec ts {
      static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000
    };
    // nanosleep leaves the unslept rest in ts, so a pause cut by a signal handler goes on with
    // what remains.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return;
  }
  std::unique_lock<std::mutex> lock(g_wakeLock);
  g_wakeCv.wait_for(lock, std::chrono::microseconds(us), [] { return g_wake.load(); });
}

void sleepMs(unsigned ms) { sleepUs(ms * 1000u); }

void sleepUntilUs(uint64_t deadlineUs) {
  if (g_wake.load()) return;
  const uint64_t now = monoUs();
  if (deadlineUs <= now) return;
  // Long pauses wait on the wake condition, as sleepUs does.
  if (deadlineUs - now > 50000) {
    std::unique_lock<std::mutex> lock(g_wakeLock);
    g_wakeCv.wait_for(lock, std::chrono::microseconds(deadlineUs - now), [] { return g_wake.load(); });
    return;
  }
  struct timespec ts {
    static_cast<time_t>(deadlineUs / 1000000), static_cast<long>(deadlineUs % 1000000) * 1000
  };
  // The deadline is absolute, so a retry after a signal reuses ts unchanged and adds no drift. The
  // error is the return value here, not errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void preciseTimers() { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }

void sleepMsUninterrupted(unsigned ms) {
  struct timespec ts {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace {
int waitFor(int fd, short events, int timeoutMs, Wake* wake) {
  if (g_wake.load()) return -1;
  // poll() skips entries with a negative descriptor. The wakeFd() entry is never read here, so it
  // stays readable for every other waiting thread.
  struct pollfd fds[3] = {{fd, events, 0}, {wakeFd(), POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, wake ? 3 : 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (fds[1].revents != 0 || g_wake.load()) return -1;
    if (wake != nullptr && fds[2].revents != 0) {
      wake->clear();
      return -1;
    }
    // A hang-up or error counts as ready, so that the caller's next read or write meets it.
    if (fds[0].revents & (events | POLLHUP | POLLERR)) return 1;
    return -1;
  }
}
}  // namespace

int waitReadable(int fd, int timeoutMs) { return waitFor(fd, POLLIN, timeoutMs, nullptr); }

int waitReadable(int fd, int timeoutMs, Wake* wake) { return waitFor(fd, POLLIN, timeoutMs, wake); }

int waitWritable(int fd, int timeoutMs) { return waitFor(fd, POLLOUT, timeoutMs, nullptr); }

int waitMany(struct pollfd* fds, size_t count, int timeoutMs, Wake* wake) {
  if (g_wake.load()) return -1;
  std::vector<struct pollfd> all(fds, fds + count);
  all.push_back({wakeFd(), POLLIN, 0});
  all.push_back({wake ? wake->fd() : -1, POLLIN, 0});
  for (;;) {
    int n = poll(all.data(), all.size(), timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (all[count].revents != 0 || g_wake.load()) return -1;
    // n also counts the wake entry: two ready descriptors plus a signal give 3, returned as 2, and
    // a signal alone gives 0.
    int ready = n;
    if (wake != nullptr && all[count + 1].revents != 0) {
      wake->clear();
      ready--;
    }
    for (size_t i = 0; i < count; i++) fds[i].revents = all[i].revents;
    return ready;
  }
}

Wake::Wake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wake::~Wake() {
  if (fd_ >= 0) close(fd_);
}

void Wake::signal() {
  uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

// One read takes the whole eventfd count, so several signals before it end only one wait. With
// none pending, the non-blocking read returns at once.
void Wake::clear() {
  uint64_t v;
  (void)!read(fd_, &v, sizeof v);
}

void wakeAll() {
  {
    // Setting the flag under the lock keeps a sleeper from testing it, missing the notify and then
    // sleeping its full time.
    std::lock_guard<std::mutex> lock(g_wakeLock);
    g_wake.store(true);
  }
  g_wakeCv.notify_all();
  uint64_t one = 1;
  (void)!write(wakeFd(), &one, sizeof one);
}

bool wakeRequested() { return g_wake.load(); }

void wakeReset() {
  // Drains the eventfd as well as the flag, or every later poll() would still report shutdown.
  uint64_t v;
  (void)!read(wakeFd(), &v, sizeof v);
  std::lock_guard<std::mutex> lock(g_wakeLock);
  g_wake.store(false);
}
