// The system image's commands: one runner through the shell, one reader of
// a command's output. Both go through /bin/sh with the process's PATH (the
// bench puts its stand-ins first). Absolute command paths are the caller's
// to pass through sysPath.
#pragma once

#include <string>
#include <vector>

// Runs "sh -c cmd" and waits. Returns what system() would: the wait status
// (0 on success, exit code << 8 otherwise), -1 when it could not start.
int runShell(const char* cmd);
inline int runShell(const std::string& cmd) { return runShell(cmd.c_str()); }

// Runs "sh -c cmd" and collects its standard output (at most maxBytes).
// Returns the wait status as runShell does.
int readCommandOutput(const char* cmd, std::string& out, size_t maxBytes = 65536);
// The same, split into lines without their "\n" (and a trailing "\r").
int readCommandLines(const char* cmd, std::vector<std::string>& lines, size_t maxBytes = 65536);

// text as one word of a shell command line (single-quoted when it holds
// anything but letters, digits and "/._-+,:="), so that a station root with
// blanks or quotes in its name still names one file.
std::string shellWord(const std::string& text);
