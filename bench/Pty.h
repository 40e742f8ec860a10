// A pseudo-terminal whose slave side stands under the station root as a
// device node (a symbolic link), for the peers that sit on serial lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace bench {

class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { close(); }

  // Opens the pair (raw from the start, so nothing echoes before the
  // controller sets the line up) and links `link` to the slave. 0, or -1
  // with *error set.
  int open(const std::filesystem::path& link, std::string* error);
  // Removes the link and closes both sides; safe to call twice.
  void close();

  int master() const { return master_; }
  const std::string& slaveName() const { return slaveName_; }

  // Writes bytes to the master side (what the peer sends); false when the
  // line would not take them all within about 0.1 s.
  bool send(const std::string& bytes) const;

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open, so the line survives the controller reopening it
  std::string slaveName_;
  std::filesystem::path link_;
};

// A peer's reading thread: hands what the controller writes on the line to
// onBytes, until stopping is set or wakeFd (an eventfd) is written.
void readLine(const Pty& line, int wakeFd, const std::atomic<bool>& stopping,
              const std::function<void(const char* data, size_t n)>& onBytes);

// The current wall clock for wire logs and a monotonic clock in seconds.
double benchSeconds();

// Bytes as a log line can hold them (printable text, \xNN for the rest).
std::string visibleBytes(const std::string& s);
// Bytes as hexadecimal pairs separated by blanks.
std::string hexBytes(const std::string& s);

}  // namespace bench
