// Every save under /opt/set goes through here: the directory is its own
// file system, kept read-only, and remounted writable only for the save.
// Saves are serialised by one mutex so that two threads never interleave
// their remounts. Files are replaced atomically (temporary file, fsync,
// rename), so a power-off mid-save leaves the old file or the new one.
#pragma once

#include <functional>
#include <string>

// The remount commands of a file system and their failure texts ("%d":
// the command's status). ro may be null: that file system stays writable.
struct RemountRule {
  const char* rwCommand;
  const char* rwFailure;
  const char* roCommand;
  const char* roFailure;
};

extern const RemountRule CONFIG_DIR_REMOUNT;

// Runs body between the two remounts, under the save mutex. When the
// writable remount fails, logs it (error level; also on standard error
// with traceFailure) and returns -1 without running body. Otherwise
// returns body's result.
int withWritable(const RemountRule& rule, const std::function<int()>& body, bool traceFailure = false);

// Replaces the file at path (a system path under /opt/set) with content.
// Returns 0, or -1 when the remount or the write failed (the old file is
// then untouched and the failure logged).
int saveConfigFile(const char* path, const std::string& content, bool traceFailure = false, int mode = 0644);

// At start-up: a power cut in the middle of a save leaves the helper's
// temporary file behind and /opt/set writable. Removes those files (inside
// the remount bracket, logged) and leaves /opt/set read-only either way.
void TidyConfigDir();
