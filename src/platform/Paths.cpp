/*
 * Holds one process-wide root prefix without trailing slashes, so "/srv/" and "/dev/x" join as
 * "/srv/dev/x"; a root of "/" counts as none.
 */
#include "platform/Paths.h"

#include "platform/Log.h"

namespace {
std::string g_root;
}

void setSysRoot(const std::string& dir) {
  g_root = dir;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  if (g_root == "/") g_root.clear();
  logAttachRoot(g_root);
}

const std::string& sysRoot() { return g_root; }

bool onBench() { return !g_root.empty(); }

std::string sysPath(const char* path) {
  if (path == nullptr) return g_root;
  if (path[0] != '/' || g_root.empty()) return path;
  return g_root + path;
}
