// The bench's logs grow for as long as a station runs (amp-wire.log by some
// 19 MB an hour). Each is rotated when it passes a size: LOG.1 is the newest
// old part, LOG.KEEP the oldest kept; older parts go.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Station;

struct LogRotation {
  uint64_t maxBytes = 16ull * 1024 * 1024;
  int keep = 3;
};

// The logs under ROOT/var/log that are rotated.
const char* const* rotatedLogs();

// Rotates every log of the station past maxBytes. The writers (hfamp, the
// stand-ins, the peers) keep their descriptors open in append mode, so the
// log is copied to LOG.1 and then truncated in place, rather than renamed.
// Returns how many logs were rotated.
int rotateLogs(const Station& station, const LogRotation& rotation);

}  // namespace bench
