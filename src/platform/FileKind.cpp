/*
 * Classifies what a path names by the mode stat() reports for the path sysPath() returns.
 */
#include "platform/FileKind.h"

#include <sys/stat.h>

#include <string>

#include "platform/Paths.h"

bool isRegularFile(const char* path) {
  std::string p = sysPath(path);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* fileKindText(const char* path) {
  std::string p = sysPath(path);
  struct stat st {};
  // stat() follows links and so fails on one that leads nowhere, while lstat() looks at the link
  // itself and still succeeds.
  if (::stat(p.c_str(), &st) != 0) return ::lstat(p.c_str(), &st) == 0 ? "a dangling link" : "nothing";
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "an unknown kind of file";
}
