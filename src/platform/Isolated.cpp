#include "platform/Isolated.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Deadline.h"
#include "platform/Serial.h"

namespace {

// The answer goes with its length in front, so a child that dies half-way
// is told from one that answered "".
void answer(int fd, const std::string& text) {
  uint64_t n = text.size();
  bool ok = serialWriteAll(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n) &&
            serialWriteAll(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  _exit(ok ? 0 : 1);
}

bool readAnswer(int fd, int limitMs, std::string& out) {
  std::string got;
  char buf[4096];
  Deadline until = deadlineIn(static_cast<uint64_t>(limitMs));
  for (;;) {
    int wait = deadlineWait(until, limitMs);
    if (wait == 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  uint64_t n = 0;
  if (got.size() < sizeof n) return false;
  memcpy(&n, got.data(), sizeof n);
  if (got.size() - sizeof n != n) return false;
  out = got.substr(sizeof n);
  return true;
}

}  // namespace

std::string runIsolated(const std::function<std::string()>& work, int limitMs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // Nothing may unwind out of here: the child would go on as a second
      // copy of the caller.
      try {
        answer(fds[1], work());
      } catch (...) {
      }
      _exit(1);
    }
    close(fds[1]);
    std::string out;
    bool answered = pid > 0 && readAnswer(fds[0], limitMs, out);
    close(fds[0]);
    if (pid > 0) {
      // A child stuck (on a lock some other thread held at the fork) is
      // ended; its work is done here.
      if (!answered) kill(pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
    }
  }
  return work();
}
