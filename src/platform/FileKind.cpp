#include "platform/FileKind.h"

#include <sys/stat.h>

#include <string>

#include "platform/Paths.h"

bool isRegularFile(const char* path) {
  std::string p = sysPath(path);
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
