// The system image's commands: one runner through the shell, one reader of
// a command's output. Both go through /bin/sh. Absolute command paths are
// the caller's to pass through sysPath.
//
// Where a command comes from:
//  - On the board (no station root) the shell looks commands up on the
//    process's own PATH, as the system image expects.
//  - With a station root (the bench, the tests) only the root's commands
//    run: the shell's PATH is ROOT/bin alone, and before anything starts
//    every command word of the line (the first word of each member of a
//    list or pipeline: after ';', '&', '&&', '||', '|', a newline, leading
//    NAME=value assignments skipped) must be an executable the root
//    provides: a bare name found in ROOT/bin, or an absolute path inside
//    the root. Shell built-ins count as commands too (the root provides
//    echo). Command substitution ("$(" or a back-quote outside single
//    quotes) is not allowed. A line that breaks any of this is refused
//    with a log line and runs nothing, so a host's own mount, ifdown or
//    reboot can never run against a development machine.
//  - In fuzz builds (HFAMP_FUZZ) the door runs no command at all: every
//    call succeeds (status 0, no output) without starting a process.
#pragma once

#include <string>
#include <vector>

// Runs "sh -c cmd" and waits. Returns what system() would: the wait status
// (0 on success, exit code << 8 otherwise), -1 when it could not start or
// was refused.
int runShell(const char* cmd);
inline int runShell(const std::string& cmd) { return runShell(cmd.c_str()); }

// A wait status as the command's exit code, as a shell gives it: 32 for
// "exit 32" (the status 8192), 128 + the signal for a command killed by
// one, -1 for -1.
int commandExitCode(int status);

// Runs "sh -c cmd" and collects its standard output (at most maxBytes).
// Returns the wait status as runShell does.
int readCommandOutput(const char* cmd, std::string& out, size_t maxBytes = 65536);
// The same, split into lines without their "\n" (and a trailing "\r").
int readCommandLines(const char* cmd, std::vector<std::string>& lines, size_t maxBytes = 65536);

// With a station root: true when every command of the line is the root's
// (the rule above), else false with the first offending word in *why.
// Without a root every line is allowed.
bool commandAllowed(const char* cmd, std::string* why);

// text as one word of a shell command line (single-quoted when it holds
// anything but letters, digits and "/._-+,:="), so that a station root with
// blanks in its name still names one file.
std::string shellWord(const std::string& text);
