/*
 * Starts command lines through /bin/sh, waits for them and hands back the raw wait status, with or
 * without their output. Under a station root, the line is first scanned word by word, and a
 * refused one returns -1 before any process exists. The line reader builds on the output reader,
 * which shares the check, the spawn and the wait with the plain runner. Callers quote arguments
 * before building a line and decode the status afterwards.
 */
#include "platform/Shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/Log.h"
#include "platform/Paths.h"

extern char** environ;

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // A directory can pass the X_OK test too, so the regular-file test is what keeps one from
  // counting as a command.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A command word the root provides: a bare name in ROOT/bin, or an absolute
// path inside the root (no ".." to climb out of it).
bool rootProvides(const std::string& word) {
  const std::string& root = sysRoot();
  if (word.empty()) return false;
  if (word[0] == '/') {
    // The slash is part of the comparison: with root /srv/b, the word /srv/bench/x is not inside
    // it.
    if (word.compare(0, root.size() + 1, root + "/") != 0) return false;
    if (word.find("/../") != std::string::npos || (word.size() >= 3 && word.compare(word.size() - 3, 3, "/..") == 0))
      return false;
    return isExecutableFile(word);
  }
  // A relative path such as bin/x would depend on the working directory, so it is refused.
  if (word.find('/') != std::string::npos) return false;
  return isExecutableFile(root + "/bin/" + word);
}

bool isAssignment(const std::string& word) {
  size_t eq = word.find('=');
  // The name before '=' must be non-empty and must not start with a digit: A1=x is an assignment,
  // =x and 1A=x are command words.
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; i++) {
    char c = word[i];
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

#ifndef HFAMP_FUZZ
// The environment of a command under a root: the process's own with PATH
// replaced by ROOT/bin.
std::vector<std::string> rootEnvironment() {
  std::vector<std::string> env;
  // The inherited PATH is left out rather than followed by a second entry, since which of two
  // duplicates wins is up to the reader.
  for (char** e = environ; e != nullptr && *e != nullptr; e++)
    if (strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  env.push_back("PATH=" + sysRoot() + "/bin");
  return env;
}

// posix_spawn rather than system(): system() changes the signal
// dispositions of the whole process while it waits, which other threads see.
pid_t spawnShell(const char* cmd, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) {
    // The duplicate on standard output loses the close-on-exec flag that the pipe's descriptors
    // carry, so it survives into the shell.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, stdoutFd);
  }
  char sh[] = "/bin/sh", dashC[] = "-c";
  std::string text(cmd);
  char* argv[] = {sh, dashC, text.data(), nullptr};
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** env = environ;
  if (onBench()) {
    envStore = rootEnvironment();
    // envp points into the strings of envStore, so the store is complete before the first pointer
    // is taken and must outlive the spawn.
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The refusal, logged; true when the line may run.
bool admit(const char* cmd) {
  std::string why;
  if (commandAllowed(cmd, &why)) return true;
  logError("command refused, the station root does not provide %s: %s", why.c_str(), cmd);
  return false;
}

#endif

}  // namespace

bool commandAllowed(const char* cmd, std::string* why) {
  if (!onBench()) return true;
  auto refuse = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  std::string word;
  bool atCommand = true;  // the next word is a command word
  // Kept apart from word being empty, so that a quoted empty command word "" is still checked, and
  // refused.
  bool inWord = false;
  char quote = 0;
  // False only for a command word the root lacks. An assignment leaves atCommand set: in "A=1
  // mount /x; echo hi", A=1 is passed over, mount is checked, /x is not, and the ';' makes echo
  // the next word checked.
  auto endWord = [&]() -> bool {
    if (!inWord) return true;
    inWord = false;
    if (!atCommand) return true;
    if (isAssignment(word)) return true;
    atCommand = false;
    return rootProvides(word);
  };
  for (const char* p = cmd;; p++) {
    char c = *p;
    if (quote != 0) {
      if (c == '\0') return refuse("an unclosed quote");
      if (c == quote) {
        quote = 0;
      } else {
        // The shell still expands substitutions inside double quotes, but takes them literally
        // inside single quotes.
        if (quote == '"' && (c == '`' || (c == '$' && p[1] == '('))) return refuse("a command substitution");
        if (atCommand) word.push_back(c);
      }
      continue;
    }
    if (c == '`' || (c == '$' && p[1] == '(')) return refuse("a command substitution");
    if (c == '\'' || c == '"') {
      if (!inWord) {
        inWord = true;
        word.clear();
      }
      quote = c;
      continue;
    }
    bool separator = c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')';
    // The terminating zero counts as a blank, so the last word is checked before the loop ends.
    bool blank = c == ' ' || c == '\t' || c == '\0';
    bool redirect = c == '<' || c == '>';
    if (separator || blank || redirect) {
      std::string w = word;
      if (!endWord()) return refuse(w);
      if (separator) atCommand = true;
      // Without this skip, the '&' of "2>&1" would read as a separator and the 1 as a command.
      if (redirect) {
        // The target of a redirection is a file, not a command: skip it.
        while (p[1] == '>' || p[1] == '<' || p[1] == '&') p++;
        while (p[1] == ' ' || p[1] == '\t') p++;
        while (p[1] != '\0' && strchr(" \t\n;&|()<>", p[1]) == nullptr) p++;
      }
      if (c == '\0') break;
      continue;
    }
    if (!inWord) {
      inWord = true;
      word.clear();
    }
    word.push_back(c);
  }
  return true;
}

int commandExitCode(int status) {
  // Tested first, because -1 is no wait status and the macros below would misread it.
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

#ifdef HFAMP_FUZZ

int runShell(const char* cmd) {
  (void)cmd;
  return 0;
}

int readCommandOutput(const char* cmd, std::string& out, size_t maxBytes) {
  (void)cmd;
  (void)maxBytes;
  out.clear();
  return 0;
}

#else

int runShell(const char* cmd) {
  if (!admit(cmd)) return -1;
  pid_t pid = spawnShell(cmd, -1);
  if (pid < 0) return -1;
  return waitChild(pid);
}

int readCommandOutput(const char* cmd, std::string& out, size_t maxBytes) {
  out.clear();
  if (!admit(cmd)) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = spawnShell(cmd, fds[1]);
  // The parent's write end must go before reading: while it is open, read would never report end
  // of file.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit, output is still read but dropped, so the child never blocks on a full pipe.
    // With maxBytes 10 and 8 bytes held, a read of 5 adds 2.
    size_t room = maxBytes > out.size() ? maxBytes - out.size() : 0;
    out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
  close(fds[0]);
  // Waiting comes after the pipe is drained, since a child with more output than the pipe holds
  // could not exit before that.
  return waitChild(pid);
}

#endif

int readCommandLines(const char* cmd, std::vector<std::string>& lines, size_t maxBytes) {
  std::string out;
  int status = readCommandOutput(cmd, out, maxBytes);
  lines.clear();
  size_t start = 0;
  // A final newline adds no empty line, but blank lines between others are kept: "a\n\nb\n" gives
  // "a", "" and "b".
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return status;
}

std::string shellWord(const std::string& text) {
  // Empty text is not plain: it becomes '' and so remains an argument instead of vanishing from
  // the line.
  bool plain = !text.empty();
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("/._-+,:=").find(c) != std::string_view::npos;
    if (!safe) plain = false;
  }
  if (plain) return text;
  // A single quote as "'" between the quoted pieces: no backslash, which
  // the door's own reading of a command line does not take.
  std::string out = "'";
  // For example, it's becomes 'it'"'"'s', which the shell joins into one word again.
  for (char c : text) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + "'";
}
