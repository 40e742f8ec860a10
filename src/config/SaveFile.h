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
// The root file system (the network settings): remounted writable for a
// save and, as the system image expects, left so.
extern const RemountRule ROOT_FS_REMOUNT;

// Every directory a save writes its temporary file into, with the rule
// that makes it writable. A new kind of save in another directory adds
// its line here, so the start-up tidy covers it too.
struct SaveDir {
  const char* dir;
  const RemountRule* rule;
  bool readOnlyAtStart;  // remounted read-only at start even with nothing to tidy
};
extern const SaveDir SAVE_DIRS[2];

// Runs body between the two remounts, under the save mutex. When the
// writable remount fails, logs it (error level; also on standard error
// with traceFailure) and returns -1 without running body. Otherwise
// returns body's result.
int withWritable(const RemountRule& rule, const std::function<int()>& body, bool traceFailure = false);

// The exit code of the writable remount that gave up the last save (0 once
// a remount has gone through again), so that the panel can say that what
// the operator set is not stored.
int LastRemountFailure();

// The files that hold a secret: setup.txt (the remote password) and the
// remote port's private key. They are saved 0600, never readable by
// others, not even for a moment; so are the copies set aside under names
// that begin with theirs (setup.txt.bad, remote.key.broken).
inline constexpr int SECRET_FILE_MODE = 0600;
// Every other configuration file, which other software may read.
inline constexpr int CONFIG_FILE_MODE = 0644;
// True when path (a system path) is one of those files or a copy of one.
bool isSecretFile(const char* path);
// The mode a save gives the file at path: one of the two above.
int configFileMode(const char* path);

// Inside withWritable's bracket: replaces the file at path with content,
// with its mode (configFileMode). Returns 0, or -1 with the failure logged.
int replaceConfigFile(const char* path, const std::string& content);

// Replaces the file at path (a system path under /opt/set) with content,
// with its mode (configFileMode). Returns 0, or -1 when the remount or the
// write failed (the old file is then untouched and the failure logged).
int saveConfigFile(const char* path, const std::string& content, bool traceFailure = false);

// At start-up: a secret file found readable by others (saved by an older
// program, or copied in by hand) is narrowed to 0600, inside the remount
// bracket, and logged. Links are left alone (narrowing one would change
// the file it leads to).
void GuardSecretFiles();

// At start-up: a power cut in the middle of a save leaves the helper's
// temporary file behind (and /opt/set writable). Removes those files in
// every directory of SAVE_DIRS (inside its remount bracket, logged; a
// directory with nothing to remove is not remounted) and leaves /opt/set
// read-only either way.
void TidySaveDirs();
