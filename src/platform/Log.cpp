/*
 * Formats messages and sends them to syslog (logInfo, logError) or stderr (trace). After
 * logAttachRoot is given a root, both routes also append to files below it. The lock is held
 * through each file write as well as the switch of descriptors, so none is closed in the middle of
 * a record.
 */
#include "platform/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_fileLock;  // guards the two descriptors while they change
int g_syslogFd = -1;
int g_stderrFd = -1;
std::atomic<bool> g_quiet{false};

// Carries on after a short write; on an error the rest is dropped and the caller is not told.
void writeAll(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, buf, len);
    if (n <= 0) return;
    buf += n;
    len -= static_cast<size_t>(n);
  }
}

int openLog(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

void toSystemLog(int priority, const char* level, const char* fmt, va_list ap) {
  char text[2048];
  vsnprintf(text, sizeof text, fmt, ap);
  // The finished text is passed as an argument, since a percent sign in it would otherwise be
  // taken as a format.
  syslog(priority, "%s", text);
  std::lock_guard<std::mutex> lock(g_fileLock);
  if (g_syslogFd < 0) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char line[2200];
  int n = snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %s %s", tm.tm_year + 1900, tm.tm_mon + 1,
                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000, level, text);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  // One record per line, whatever the text ends with.
  while (len > 0 && line[len - 1] == '\n') len--;
  // len is at most sizeof line - 1 here, so the newline fits, over the terminating zero if need
  // be; writeAll goes by length.
  line[len++] = '\n';
  writeAll(g_syslogFd, line, len);
}

}  // namespace

void logInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  toSystemLog(LOG_INFO, "info", fmt, ap);
  va_end(ap);
}

void logError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  toSystemLog(LOG_ERR, "error", fmt, ap);
  va_end(ap);
}

void trace(const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length it wanted: for a 3000-character message n is 3000, but text holds
  // 2047.
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  // Quiet silences stderr alone; the file copy below is still written.
  if (!g_quiet.load(std::memory_order_relaxed)) writeAll(STDERR_FILENO, text, len);
  std::lock_guard<std::mutex> lock(g_fileLock);
  if (g_stderrFd >= 0) writeAll(g_stderrFd, text, len);
}

void logAttachRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_fileLock);
  if (g_syslogFd >= 0) ::close(g_syslogFd);
  if (g_stderrFd >= 0) ::close(g_stderrFd);
  g_syslogFd = g_stderrFd = -1;
  // An empty root detaches: both files are closed and stay so.
  if (root.empty()) return;
  std::string dir = root + "/var/log";
  ::mkdir((root + "/var").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  g_syslogFd = openLog(dir + "/syslog.log");
  g_stderrFd = openLog(dir + "/hfamp.stderr");
}

std::string logEscape(std::string_view text, size_t maxChars) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  // The limit counts input bytes, not output: four newlines with maxChars 4 give eight characters.
  size_t n = text.size() < maxChars ? text.size() : maxChars;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // Other bytes go out one by one in hex, so 0xC3 becomes \xc3 and a UTF-8 letter takes
        // several escapes.
        if (c >= 0x20 && c < 0x7f) {
          out.push_back(static_cast<char>(c));
        } else {
          out += "\\x";
          out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0x0f]);
        }
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

void logQuietStderr(bool quiet) { g_quiet.store(quiet); }
