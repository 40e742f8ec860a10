// The two logging channels: the system log (informational and error level,
// no identity of our own is opened) and standard error for trace lines.
// On the bench both are copied into ROOT/var/log/ (syslog.log, hfamp.stderr)
// so that tests and people can read them.
#pragma once

#include <string>
#include <string_view>

#define HFAMP_PRINTF(a, b) __attribute__((format(printf, a, b)))

void logInfo(const char* fmt, ...) HFAMP_PRINTF(1, 2);
void logError(const char* fmt, ...) HFAMP_PRINTF(1, 2);
// Exactly what fprintf(stderr, ...) would write: no newline is added.
void trace(const char* fmt, ...) HFAMP_PRINTF(1, 2);

// Opens (or closes, with "") the bench copies under ROOT/var/log/.
void logAttachRoot(const std::string& root);
// Tests that check the system log only: stop copying trace lines to the
// terminal (the hfamp.stderr copy is kept).
void logQuietStderr(bool quiet);

// Text from a file or a peer, made fit for a log line: printable ASCII is
// kept, a backslash doubled, tab, CR and LF written \t \r \n, every other
// byte \xHH; at most maxChars characters of the text are taken, and "..."
// marks a text cut there. Everything logged that comes from a file goes
// through here, so no control byte or stray half of a character reaches
// the system log.
std::string logEscape(std::string_view text, size_t maxChars = 120);
