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

// LOG copied into a temporary file, then LOG emptied: the writers keep
// appending to the same file. The copy reads up to the end once more just
// before the truncation, so that what they wrote meanwhile goes with it.
bool copyTruncate(const fs::path& log, const fs::path& copy) {
  int in = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 || (n > 0 && ::write(out, buf, static_cast<size_t>(n)) != n)) {
      ok = false;
      break;
    }
    if (n > 0) continue;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      ok = false;
      break;
    }
    if (st.st_size == ::lseek(in, 0, SEEK_CUR)) break;
  }
  if (ok) ok = ::ftruncate(in, 0) == 0;
  ::close(out);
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
    // LOG.1 appears whole, by a rename: a reader never meets half of it.
    fs::path copy = log.string() + ".1.new";
    if (!copyTruncate(log, copy)) {
      fs::remove(copy, ec);
      continue;
    }
    fs::remove(part(rotation.keep), ec);
    for (int i = rotation.keep - 1; i >= 1; --i) fs::rename(part(i), part(i + 1), ec);
    fs::rename(copy, part(1), ec);
    rotated++;
  }
  return rotated;
}

}  // namespace bench
