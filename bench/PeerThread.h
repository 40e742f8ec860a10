// What the peers on serial lines (the amplifier's controller, the maker's
// transceiver, the FT-817) share: one thread of their own that a stop ends
// at once through a wake-up descriptor, and the wire log they write each
// frame into.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace bench {

class PeerThread {
 public:
  PeerThread() = default;
  PeerThread(const PeerThread&) = delete;
  PeerThread& operator=(const PeerThread&) = delete;
  ~PeerThread() { stop(); }

  // The body polls wakeFd with its own descriptors and returns when it is
  // readable or stopping is set. 0, or -1 with *error set.
  using Body = std::function<void(int wakeFd, const std::atomic<bool>& stopping)>;
  int start(Body body, std::string* error);
  // Wakes the body and joins it; safe to call twice, and before start().
  void stop();

 private:
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// A wire log, emptied when opened: one write per line, so that the lines of
// a peer's thread and of a control request never interleave.
class WireLog {
 public:
  WireLog() = default;
  WireLog(const WireLog&) = delete;
  WireLog& operator=(const WireLog&) = delete;
  ~WireLog() { close(); }

  int open(const std::filesystem::path& path, std::string* error);
  void close();
  // Writes the line and its newline; nothing before open().
  void line(const std::string& text) const;

 private:
  int fd_ = -1;
};

}  // namespace bench
