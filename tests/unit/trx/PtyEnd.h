// The far end of a device node under the test root: a pseudo-terminal
// whose other side the code under test opens by its board path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "TestRoot.h"
#include "platform/Clock.h"

class PtyEnd {
 public:
  PtyEnd(const TestRoot& root, const std::string& node) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
    char name[128];
    ptsname_r(master_, name, sizeof name);
    // Our own open of the far side keeps the link up while the code
    // under test closes and reopens it.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    std::filesystem::remove(root.path(node));
    std::filesystem::create_symlink(name, root.path(node));
  }
  ~PtyEnd() {
    close(master_);
    close(slave_);
  }
  void send(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("pty write");
      done += static_cast<size_t>(n);
    }
  }
  // What arrived within timeoutMs (returns early once `until` is in it).
  std::string receive(int timeoutMs, const std::string& until = "") {
    uint64_t end = monoMs() + static_cast<uint64_t>(timeoutMs);
    while (monoMs() < end) {
      if (!until.empty() && got_.find(until) != std::string::npos) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  void clear() { got_.clear(); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string got_;
};
