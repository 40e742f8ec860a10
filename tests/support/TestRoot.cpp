#include "TestRoot.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "state/Defaults.h"
#include "state/Works.h"

std::string builtProgram(const std::string& name) { return std::string(HFAMP_BIN_DIR) + "/" + name; }

TestRoot::TestRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hfamp-test.XXXXXX";
  // mkdtemp replaces the XXXXXX inside templ itself, so the name is valid only after this call.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = templ;
  std::string layout = builtProgram("hfamp-bench") + " layout " + dir_;
  if (runShell(layout) != 0) throw std::runtime_error("bench layout failed: " + layout);
  // Static, so it keeps the PATH found by the first root; later roots replace the earlier bin
  // folder in front instead of piling up.
  static std::string basePath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (dir_ + "/bin:" + basePath).c_str(), 1);
  setSysRoot(dir_);
  wakeReset();
}

TestRoot::~TestRoot() {
  setSysRoot("");
  // The host's rm: the root's own stand-in removes files inside it only.
  runShell("/bin/rm -rf '" + dir_ + "'");
}

std::string TestRoot::path(const std::string& rel) const { return dir_ + "/" + rel; }

bool TestRoot::exists(const std::string& rel) const { return access(path(rel).c_str(), F_OK) == 0; }

// A missing file reads as an empty string; use exists() to tell the two apart.
std::string TestRoot::read(const std::string& rel) const {
  std::ifstream f(path(rel), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> TestRoot::lines(const std::string& rel) const {
  std::vector<std::string> out;
  std::ifstream f(path(rel));
  std::string line;
  while (std::getline(f, line)) out.push_back(line);
  return out;
}

void TestRoot::write(const std::string& rel, const std::string& content) const {
  std::ofstream f(path(rel), std::ios::binary | std::ios::trunc);
  f << content;
}

void TestRoot::failCommand(const std::string& name, int code) const {
  // The result is ignored because the folder is already there from the second call on.
  mkdir(path("var/bench/fail").c_str(), 0755);
  write("var/bench/fail/" + name, std::to_string(code) + "\n");
}

void TestRoot::unfailCommand(const std::string& name) const { unlink(path("var/bench/fail/" + name).c_str()); }

std::string TestRoot::configMountState() const {
  std::string s = read("var/bench/optset.state");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::unique_ptr<Station> makeStation() {
  auto st = std::make_unique<Station>();
  // Linked first, so that InitGlobalVar works on a record whose companions are attached.
  st->link();
  InitGlobalVar(&st->works);
  return st;
}
