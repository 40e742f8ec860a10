#include "platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A datagram to the socket that NOTIFY_SOCKET names: a path, or an
// abstract name written with a leading '@'.
int send(const char* message) {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t length = strlen(name);
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, name, length);
  if (name[0] == '@') addr.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const size_t size = strlen(message);
  ssize_t n = sendto(fd, message, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
  return n == static_cast<ssize_t>(size) ? 1 : -1;
}

// A whole decimal number, or -1.
long long number(const char* text) {
  if (text == nullptr || text[0] == '\0') return -1;
  long long v = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9' || v > (1LL << 60)) return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

}  // namespace

uint64_t serviceWatchdogMs() {
  // The watchdog is ours only when the manager named this process (or none).
  const char* pid = getenv("WATCHDOG_PID");
  if (pid != nullptr && number(pid) != static_cast<long long>(getpid())) return 0;
  long long usec = number(getenv("WATCHDOG_USEC"));
  return usec > 0 ? static_cast<uint64_t>(usec) / 1000 : 0;
}

int serviceNotifyReady() { return send("READY=1"); }
int serviceWatchdogPing() { return send("WATCHDOG=1"); }
int serviceNotifyStopping() { return send("STOPPING=1"); }
