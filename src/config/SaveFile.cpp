#include "config/SaveFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Shell.h"

const RemountRule CONFIG_DIR_REMOUNT = {
    "mount -o remount defaults,rw /opt/set",
    "can't mount rw /opt/set/ error %d",
    "mount -v -n -o remount -r /opt/set",
    "can't mount ro /opt/set/ error %d",
};

const RemountRule ROOT_FS_REMOUNT = {"mount -o remount defaults,rw /", "can't mount rw / %d", nullptr, nullptr};

const SaveDir SAVE_DIRS[2] = {
    {"/opt/set", &CONFIG_DIR_REMOUNT, true},
    {"/etc/network", &ROOT_FS_REMOUNT, false},
};

namespace {
std::mutex g_saveLock;
std::atomic<int> g_remountFailure{0};
}  // namespace

int LastRemountFailure() { return g_remountFailure.load(); }

// The failure texts are fixed tables of this unit, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int withWritable(const RemountRule& rule, const std::function<int()>& body, bool traceFailure) {
  std::lock_guard<std::mutex> lock(g_saveLock);
  // The logs name the command's exit code, not the wait status.
  int rc = commandExitCode(runShell(rule.rwCommand));
  g_remountFailure = rc;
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
    rc = commandExitCode(runShell(rule.roCommand));
    if (rc != 0) logError(rule.roFailure, rc);
  }
  return result;
}
#pragma GCC diagnostic pop

int saveConfigFile(const char* path, const std::string& content, bool traceFailure, int mode) {
  return withWritable(
      CONFIG_DIR_REMOUNT,
      [&]() {
        if (replaceFileAtomic(path, content, mode) != 0) {
          logError("can't write %s: %s", path, strerror(errno));
          return -1;
        }
        return 0;
      },
      traceFailure);
}

namespace {

void tidy(const SaveDir& d) {
  std::vector<std::string> names;
  int stale = 0;
  if (listDirectory(d.dir, names) == 0)
    for (const std::string& n : names) stale += isSaveTemporary(n) ? 1 : 0;
  if (stale == 0) {
    if (!d.readOnlyAtStart || d.rule->roCommand == nullptr) return;
    int rc = commandExitCode(runShell(d.rule->roCommand));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (rc != 0) logError(d.rule->roFailure, rc);
#pragma GCC diagnostic pop
    return;
  }
  withWritable(*d.rule, [&]() {
    std::vector<std::string> removed;
    int n = removeSaveTemporaries(d.dir, &removed);
    for (const std::string& name : removed)
      logInfo("stale temporary file %s/%s removed", d.dir, logEscape(name).c_str());
    if (n < stale) logError("%d stale temporary files left in %s", stale - (n < 0 ? 0 : n), d.dir);
    return 0;
  });
}

}  // namespace

void TidySaveDirs() {
  for (const SaveDir& d : SAVE_DIRS) tidy(d);
}
