#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileKind.h"
#include "platform/Paths.h"

FILE* openFile(const char* path, const char* mode) {
  std::string p = sysPath(path);
  return fopen(p.c_str(), mode);
}

FILE* openForReading(const char* path, OpenResult* result) {
  std::string p = sysPath(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    *result = errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    return nullptr;
  }
  // Not opened at all: a FIFO would block the reader, a directory reads as an error.
  if (!S_ISREG(st.st_mode)) {
    *result = OpenResult::NotAFile;
    return nullptr;
  }
  FILE* f = fopen(p.c_str(), "re");
  if (f == nullptr) {
    *result = errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
    return nullptr;
  }
  *result = OpenResult::Opened;
  return f;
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

int readWholeFile(const char* path, std::string& out, size_t maxBytes) {
  out.clear();
  int fd = openPath(path, O_RDONLY);
  if (fd < 0) return -1;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    size_t room = maxBytes - out.size();
    out.append(buf, std::min(static_cast<size_t>(n), room));
    if (out.size() >= maxBytes) break;
  }
  ::close(fd);
  return 0;
}

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const char* path) {
  // Not blocking on a FIFO, and not kept unless it is a file.
  int fd = openPath(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

int replaceFileAtomic(const char* path, const std::string& content) {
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
  // Keep the permissions of a file others read (0644), not mkstemp's 0600.
  fchmod(fd, 0644);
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
