/*
 * Gives a peer a pseudo-terminal under a stable link name, with the means to write to it, to read
 * it until told to stop, and to render traffic for logs. open() builds the pair and the link, and
 * close() undoes whatever part of that exists, which is why each failing step of open() can simply
 * call it. send() and readLine() both work on the master side.
 */
#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace bench {

int Pty::open(const fs::path& link, std::string* error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    *error = std::string("pseudo-terminal: ") + std::strerror(errno);
    close();
    return -1;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    *error = std::string("ptsname: ") + std::strerror(errno);
    close();
    return -1;
  }
  slaveName_ = name;
  // The peer's thread must never hang on a line nobody reads.
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    *error = std::string("open ") + name + ": " + std::strerror(errno);
    close();
    return -1;
  }
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  std::error_code ec;
  // A link left by an earlier run must go first, as create_symlink fails on an existing name. Its
  // result then overwrites ec, so a failed removal does not count by itself.
  fs::remove(link, ec);
  fs::create_symlink(name, link, ec);
  if (ec) {
    *error = "cannot link " + link.string() + ": " + ec.message();
    close();
    return -1;
  }
  // Remembered only once the link stands, so close() after an earlier failure does not try to
  // remove it.
  link_ = link;
  return 0;
}

void Pty::close() {
  if (!link_.empty()) {
    std::error_code ec;
    fs::remove(link_, ec);
    link_.clear();
  }
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// A false result may still mean that part of the bytes went out. The ten waits of 10 ms are for
// the whole call, not for each write.
bool Pty::send(const std::string& bytes) const {
  size_t done = 0;
  int waits = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waits++ < 10) {
      // Nobody reads the line: like a real one, it loses what does not fit.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void readLine(const Pty& line, int wakeFd, const std::atomic<bool>& stopping,
              const std::function<void(const char*, size_t)>& onBytes) {
  char buf[512];
  while (!stopping) {
    pollfd fds[2] = {{line.master(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // The timeout bounds how long a set stopping flag can go unnoticed when wakeFd is not written.
    int n = ::poll(fds, 2, 200);
    if (n < 0 && errno != EINTR) return;
    if (stopping || (fds[1].revents & POLLIN)) return;
    if (n <= 0 || !(fds[0].revents & POLLIN)) {
      // The slave side is held open here, so a hang-up is the controller
      // closing the line for a moment: a pause, not an end.
      if (fds[0].revents & (POLLHUP | POLLERR)) ::usleep(10000);
      continue;
    }
    ssize_t got = ::read(line.master(), buf, sizeof buf);
    // Pieces hold up to 512 bytes and may end in the middle of a message, so the receiver has to
    // join them.
    if (got > 0) onBytes(buf, static_cast<size_t>(got));
  }
}

double benchSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string visibleBytes(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // The backslash is escaped too (\x5c), so that a literal "\x0a" in the data cannot be mistaken
    // for an escaped newline.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

std::string hexBytes(const std::string& s) {
  std::string out;
  // Unsigned, so that 0xff prints as "ff" and is not sign-extended.
  for (unsigned char c : s) {
    char h[4];
    std::snprintf(h, sizeof h, "%s%02x", out.empty() ? "" : " ", c);
    out += h;
  }
  return out;
}

}  // namespace bench
