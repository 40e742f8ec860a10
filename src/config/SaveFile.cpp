/*
 * Runs changes to the configuration directories as a body between a writable remount and, where
 * the rule has one, a read-only remount. An ordinary save passes replaceConfigFile as that body;
 * the two start-up passes bring their own. g_saveLock is held for the whole bracket and is not
 * recursive, so a body must call replaceConfigFile and never saveConfigFile or withWritable. The
 * file's path alone decides the mode it is saved with.
 */
#include "config/SaveFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/Certificate.h"
#include "config/Setup.h"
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
// Atomic, so it can be read without waiting for a save that holds the mutex.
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
    // Only logged: the body has already done its work, so its result still stands.
    if (rc != 0) logError(rule.roFailure, rc);
  }
  return result;
}
#pragma GCC diagnostic pop

namespace {

// Where the secret files live, and their names there.
constexpr const char* SECRET_DIR = "/opt/set";

std::string baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool inSecretDir(const char* path) {
  std::string p = path;
  size_t slash = p.rfind('/');
  // The last slash must directly follow the directory name, at index 8. "/opt/set/setup.txt"
  // passes; "/opt/set/sub/setup.txt", with its last slash at 12, does not.
  return slash != std::string::npos && p.compare(0, slash, SECRET_DIR) == 0 && slash == strlen(SECRET_DIR);
}

}  // namespace

bool isSecretFile(const char* path) {
  if (!inSecretDir(path)) return false;
  std::string name = baseName(path);
  // Searching backwards from position 0 can match only at the start of the name: "setup.txt.bad1"
  // counts as secret, "old-setup.txt" does not.
  for (const char* secret : {SETUP_PATH, REMOTE_KEY_PATH})
    if (name.rfind(baseName(secret), 0) == 0) return true;
  return false;
}

int configFileMode(const char* path) { return isSecretFile(path) ? SECRET_FILE_MODE : CONFIG_FILE_MODE; }

int replaceConfigFile(const char* path, const std::string& content) {
  if (replaceFileAtomic(path, content, configFileMode(path)) != 0) {
    logError("can't write %s: %s", path, strerror(errno));
    return -1;
  }
  return 0;
}

int saveConfigFile(const char* path, const std::string& content, bool traceFailure) {
  return withWritable(
      CONFIG_DIR_REMOUNT, [&]() { return replaceConfigFile(path, content); }, traceFailure);
}

void GuardSecretFiles() {
  std::vector<std::string> names;
  if (listDirectory(SECRET_DIR, names) != 0) return;
  // Collected before any remount, so that a start with nothing to narrow leaves the directory as
  // it is mounted.
  std::vector<std::pair<std::string, int>> wide;
  for (const std::string& name : names) {
    std::string path = std::string(SECRET_DIR) + "/" + name;
    int mode = 0;
    if (!isSecretFile(path.c_str()) || regularFileMode(path.c_str(), &mode) != 0) continue;
    // Any permission bit for group or others counts: 0644 leaves 044 and is listed, 0600 leaves 0
    // and is not.
    if ((mode & 077) != 0) wide.emplace_back(path, mode);
  }
  if (wide.empty()) return;
  withWritable(CONFIG_DIR_REMOUNT, [&]() {
    for (const auto& [path, mode] : wide) {
      // A failure is logged and the loop goes on, so one stubborn file does not keep the rest from
      // being narrowed.
      if (setFileMode(path.c_str(), SECRET_FILE_MODE) != 0)
        logError("%s is readable by others (mode %04o) and cannot be narrowed: %s", logEscape(path).c_str(), mode,
                 strerror(errno));
      else
        logError("%s was readable by others (mode %04o): now %04o", logEscape(path).c_str(), mode,
                 SECRET_FILE_MODE);
    }
    return 0;
  });
}

namespace {

void tidy(const SaveDir& d) {
  std::vector<std::string> names;
  int stale = 0;
  // A directory that cannot be listed counts as having nothing stale.
  if (listDirectory(d.dir, names) == 0)
    for (const std::string& n : names) stale += isSaveTemporary(n) ? 1 : 0;
  if (stale == 0) {
    // With nothing to remove there is no bracket to close the directory again, so the read-only
    // command is run here by itself. /etc/network, whose flag is false, returns at once.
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
    // A negative n means the removal failed and counts as none removed. With 3 stale files, n = 2
    // reports 1 left and n = -1 reports 3.
    if (n < stale) logError("%d stale temporary files left in %s", stale - (n < 0 ? 0 : n), d.dir);
    return 0;
  });
}

}  // namespace

void TidySaveDirs() {
  // Each directory has its own bracket, so a failed remount of one does not stop the other from
  // being tidied.
  for (const SaveDir& d : SAVE_DIRS) tidy(d);
}
