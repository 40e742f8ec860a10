#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileKind.h"
#include "platform/Paths.h"

FILE* openFile(const char* path, const char* mode) {
  std::string p = sysPath(path);
  return fopen(p.c_str(), mode);
}

namespace {

// fd when it is a regular file of at most maxBytes (made blocking again:
// reads and writes of a regular file never wait anyway, and stdio expects
// it), else -1 with fd closed and *result telling why.
int keepRegular(int fd, OpenResult* result, uint64_t maxBytes) {
  if (fd < 0) {
    *result = errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    *result = OpenResult::Failed;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // For callers that report errno.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    *result = OpenResult::NotAFile;
    return -1;
  }
  // By its size, before a byte is read: a sparse file of a gigabyte costs
  // nothing to refuse.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    errno = EFBIG;
    *result = OpenResult::TooLarge;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *result = OpenResult::Opened;
  return fd;
}

// True (and *result NotAFile) when something other than a regular file is
// at p: it is then not opened at all (opening a serial device node, say,
// would change its modem lines).
bool otherKind(const std::string& p, OpenResult* result) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  *result = OpenResult::NotAFile;
  return true;
}

// Looked at first, then opened without blocking and checked again on the
// descriptor itself: a FIFO put in place between the look and the open
// must not stall the reader either.
int openRegular(const std::string& p, OpenResult* result, uint64_t maxBytes) {
  if (otherKind(p, result)) return -1;
  return keepRegular(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), result, maxBytes);
}

FILE* streamOf(int fd, const char* mode, OpenResult* result) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    int e = errno;
    ::close(fd);
    errno = e;
    *result = OpenResult::Failed;
  }
  return f;
}

}  // namespace

FILE* openForReading(const char* path, OpenResult* result, size_t maxBytes) {
  return streamOf(openRegular(sysPath(path), result, maxBytes), "r", result);
}

FILE* openForAppending(const char* path, OpenResult* result) {
  std::string p = sysPath(path);
  if (otherKind(p, result)) return nullptr;
  // Without blocking: a FIFO with no reader, put in place after the look,
  // would hold the writer for ever.
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    if (otherKind(p, result)) return nullptr;
    errno = e;
  }
  // Appended to, not read: no bound on what is there already.
  return streamOf(keepRegular(fd, result, UINT64_MAX), "a", result);
}

std::string unreadableText(const char* path, OpenResult result, int err) {
  switch (result) {
    case OpenResult::Missing:
      return "no such file";
    case OpenResult::NotAFile:
      return std::string("not a file but ") + fileKindText(path);
    case OpenResult::TooLarge: {
      struct stat st {};
      if (::stat(sysPath(path).c_str(), &st) != 0) return "too large";
      return "too large (" + std::to_string(static_cast<unsigned long long>(st.st_size)) + " bytes)";
    }
    case OpenResult::Opened:
    case OpenResult::Failed:
      break;
  }
  return strerror(err);
}

int renameFile(const char* from, const char* to) {
  std::string a = sysPath(from), b = sysPath(to);
  return ::rename(a.c_str(), b.c_str());
}

int openPath(const char* path, int flags, int mode) {
  std::string p = sysPath(path);
  return ::open(p.c_str(), flags | O_CLOEXEC, mode);
}

bool fileExists(const char* path) {
  std::string p = sysPath(path);
  return ::access(p.c_str(), F_OK) == 0;
}

bool linkExists(const char* path) {
  std::string p = sysPath(path);
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

int removeFile(const char* path) {
  std::string p = sysPath(path);
  return ::unlink(p.c_str());
}

int regularFileMode(const char* path, int* mode) {
  std::string p = sysPath(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  *mode = static_cast<int>(st.st_mode & 07777);
  return 0;
}

int setFileMode(const char* path, int mode) {
  std::string p = sysPath(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int rc = -1;
  if (::fstat(fd, &st) != 0)
    rc = -1;
  else if (!S_ISREG(st.st_mode))
    errno = EINVAL;
  else
    rc = ::fchmod(fd, static_cast<mode_t>(mode));
  int e = errno;
  ::close(fd);
  errno = e;
  return rc;
}

int readWholeFile(const char* path, std::string& out, size_t maxBytes, OpenResult* result) {
  out.clear();
  OpenResult how;
  int fd = openRegular(sysPath(path), &how, maxBytes);
  if (result) *result = how;
  if (fd < 0) return -1;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      out.clear();
      errno = e;
      if (result) *result = OpenResult::Failed;
      return -1;
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      ::close(fd);
      out.clear();
      errno = EFBIG;
      if (result) *result = OpenResult::TooLarge;
      return -1;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const char* path, uint64_t maxBytes) {
  // Through the reading door: only a regular file is opened and kept.
  OpenResult how;
  int fd = openRegular(sysPath(path), &how, maxBytes);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(fd, static_cast<uint64_t>(st.st_size)));
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

ssize_t ReadOnlyFile::readAt(uint64_t offset, void* buffer, size_t n) const {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int listDirectory(const char* path, std::vector<std::string>& names) {
  names.clear();
  std::string p = sysPath(path);
  DIR* d = opendir(p.c_str());
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return 0;
}

namespace {
// The suffix of replaceFileAtomic's temporaries, before mkostemp's six characters.
constexpr char SAVE_TMP[] = ".tmp";
constexpr size_t SAVE_TMP_RANDOM = 6;
}  // namespace

bool isSaveTemporary(const std::string& name) {
  size_t tail = sizeof SAVE_TMP - 1 + SAVE_TMP_RANDOM;
  if (name.size() <= tail) return false;
  if (name.compare(name.size() - tail, sizeof SAVE_TMP - 1, SAVE_TMP) != 0) return false;
  for (size_t i = name.size() - SAVE_TMP_RANDOM; i < name.size(); i++) {
    char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int removeSaveTemporaries(const char* dir, std::vector<std::string>* removed) {
  std::vector<std::string> names;
  if (listDirectory(dir, names) != 0) return -1;
  int n = 0;
  for (const std::string& name : names) {
    if (!isSaveTemporary(name)) continue;
    std::string path = std::string(dir) + "/" + name;
    if (!isRegularFile(path.c_str()) || removeFile(path.c_str()) != 0) continue;
    if (removed) removed->push_back(name);
    n++;
  }
  return n;
}

int replaceFileAtomic(const char* path, const std::string& content, int mode) {
  std::string target = sysPath(path);
  std::string dir = ".";
  size_t slash = target.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string tmp = target + SAVE_TMP + std::string(SAVE_TMP_RANDOM, 'X');
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Files others read keep 0644, not mkstemp's 0600.
  if (mode != 0600) fchmod(fd, static_cast<mode_t>(mode));
  if (fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return -1;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

bool readBoundedLine(FILE* f, std::string& line, size_t maxLen) {
  for (;;) {
    line.clear();
    bool tooLong = false;
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
      any = true;
      if (c == '\n') break;
      // One character more than the limit, for a CR before the LF.
      if (line.size() <= maxLen)
        line.push_back(static_cast<char>(c));
      else
        tooLong = true;
    }
    if (!any) return false;
    if (line.size() > maxLen && line.back() != '\r') tooLong = true;
    if (tooLong) {
      if (c == EOF) return false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}
