#include "LogRotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

const char* const kLogs[] = {"var/log/amp-wire.log", "var/log/hfamp.stderr", "var/log/syslog.log",
                             "var/log/commands.log", "var/log/hfamp.console", "var/log/bench.log", "var/log/tiny.log",
                             nullptr};

// LOG into LOG.1 (a fresh copy), then LOG emptied.
bool copyTruncate(const fs::path& log, const fs::path& first) {
  int in = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(out);
  if (ok) ok = ::ftruncate(in, 0) == 0;
  ::close(in);
  return ok;
}

}  // namespace

const char* const* rotatedLogs() { return kLogs; }

int rotateLogs(const Station& station, const LogRotation& rotation) {
  int rotated = 0;
  for (const char* const* rel = kLogs; *rel != nullptr; ++rel) {
    fs::path log = station.root / *rel;
    struct stat st {};
    if (::stat(log.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= rotation.maxBytes) continue;
    std::error_code ec;
    auto part = [&](int i) { return fs::path(log.string() + "." + std::to_string(i)); };
    fs::remove(part(rotation.keep), ec);
    for (int i = rotation.keep - 1; i >= 1; --i) fs::rename(part(i), part(i + 1), ec);
    if (copyTruncate(log, part(1))) rotated++;
  }
  return rotated;
}

}  // namespace bench
