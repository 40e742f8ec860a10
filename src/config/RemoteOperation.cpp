/*
 * Reads the two remote-operation settings, each from the first line of its own file, into
 * works->remote. Both readers share one helper and fall back to their default when it returns
 * false, so a faulty file never stops the load.
 */
#include "config/RemoteOperation.h"

#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

// The file's first line without its trailing blanks; false when there is
// no file (or it cannot be read: logged).
bool firstLine(const char* path, std::string& line) {
  OpenResult result;
  FILE* f = openForReading(path, &result);
  if (f == nullptr) {
    if (result != OpenResult::Missing)
      logError("can't read %s: %s; the default is used", path, unreadableText(path, result).c_str());
    return false;
  }
  bool got = readBoundedLine(f, line, 64);
  fclose(f);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  return got;
}

int txTimeout() {
  std::string line;
  if (!firstLine(REMOTE_TX_TIMEOUT_PATH, line)) return REMOTE_TX_TIMEOUT_DEFAULT_S;
  char* end = nullptr;
  long v = strtol(line.c_str(), &end, 10);
  // The number has to fill the whole line: "180s" stops at the 's' and is refused. A number too
  // large for long comes back as the largest long and fails the upper bound.
  if (line.empty() || *end != 0 || v < REMOTE_TX_TIMEOUT_MIN_S || v > REMOTE_TX_TIMEOUT_MAX_S) {
    logError("%s: a transmit time-out of %d to %d seconds expected; %d s is used", REMOTE_TX_TIMEOUT_PATH,
             REMOTE_TX_TIMEOUT_MIN_S, REMOTE_TX_TIMEOUT_MAX_S, REMOTE_TX_TIMEOUT_DEFAULT_S);
    return REMOTE_TX_TIMEOUT_DEFAULT_S;
  }
  return static_cast<int>(v);
}

bool controlOn() {
  std::string line;
  if (!firstLine(REMOTE_CONTROL_PATH, line)) return true;
  if (line == "off") return false;
  // The match is exact, so "OFF" is logged and leaves control on.
  if (line != "on") logError("%s: \"on\" or \"off\" expected; remote control stays on", REMOTE_CONTROL_PATH);
  return true;
}

}  // namespace

void LoadRemoteOperation(Works* works) {
  works->remote.txTimeoutS = txTimeout();
  works->remote.remoteControlOn = controlOn() ? 1 : 0;
}
