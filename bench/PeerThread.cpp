/*
 * Gives a peer one thread that can be stopped promptly, and a log written line by line. stop()
 * sets the flag, signals the eventfd that the body polls, then joins.
 */
#include "PeerThread.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace bench {

int PeerThread::start(Body body, std::string* error) {
  stop();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    return -1;
  }
  stopping_ = false;
  thread_ = std::thread([this, body = std::move(body)] { body(wakeFd_, stopping_); });
  return 0;
}

void PeerThread::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    uint64_t one = 1;
    // An eventfd stays readable until it is read, so a body that is not yet polling still gets the
    // wake-up.
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // The body also sees stopping at its next poll time-out.
    }
    thread_.join();
  }
  // Closed only after the join, because the body may poll this descriptor until it returns.
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

int WireLog::open(const std::filesystem::path& path, std::string* error) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = path.filename().string() + ": " + std::strerror(errno);
    return -1;
  }
  return 0;
}

void WireLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void WireLog::line(const std::string& text) const {
  if (fd_ < 0) return;
  std::string s = text + "\n";
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
    // A signal only causes a retry; other errors silently drop the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace bench
