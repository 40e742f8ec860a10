#include "config/SaveFile.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Shell.h"

const RemountRule CONFIG_DIR_REMOUNT = {
    "mount -o remount defaults,rw /opt/set",
    "can't mount rw /opt/set/ error %d",
    "mount -v -n -o remount -r /opt/set",
    "can't mount ro /opt/set/ error %d",
};

namespace {
std::mutex g_saveLock;
}

// The failure texts are fixed tables of this unit, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int withWritable(const RemountRule& rule, const std::function<int()>& body, bool traceFailure) {
  std::lock_guard<std::mutex> lock(g_saveLock);
  int rc = runShell(rule.rwCommand);
  if (rc != 0) {
    logError(rule.rwFailure, rc);
    if (traceFailure) {
      trace(rule.rwFailure, rc);
      trace("\n");
    }
    return -1;
  }
  int result = body();
  if (rule.roCommand != nullptr) {
    rc = runShell(rule.roCommand);
    if (rc != 0) logError(rule.roFailure, rc);
  }
  return result;
}
#pragma GCC diagnostic pop

int saveConfigFile(const char* path, const std::string& content, bool traceFailure) {
  return withWritable(
      CONFIG_DIR_REMOUNT,
      [&]() {
        if (replaceFileAtomic(path, content) != 0) {
          logError("can't write %s: %s", path, strerror(errno));
          return -1;
        }
        return 0;
      },
      traceFailure);
}
