// The station root: every absolute path the controller uses goes through
// sysPath, so that the bench and the tests can point the whole program at a
// directory of their own. On the board the root is empty.
#pragma once

#include <string>

// Sets the root ("" on the board). Also re-attaches the bench log files.
void setSysRoot(const std::string& dir);
const std::string& sysRoot();
// True when a root is set: the program runs against the bench or a test.
bool onBench();
// "/opt/set/setup.txt" -> ROOT + "/opt/set/setup.txt"; relative paths stay as they are.
std::string sysPath(const char* path);
inline std::string sysPath(const std::string& path) { return sysPath(path.c_str()); }
