// A station root for one test: a fresh directory laid out by the bench
// (folders, stand-in commands), the controller pointed at it, the
// stand-ins first on PATH. Removed again at the end of the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct Station;

class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // ROOT + "/" + rel
  std::string path(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  std::string read(const std::string& rel) const;
  std::vector<std::string> lines(const std::string& rel) const;
  void write(const std::string& rel, const std::string& content) const;
  // Makes a stand-in command exit with code (the bench's fail files).
  void failCommand(const std::string& name, int code = 1) const;
  void unfailCommand(const std::string& name) const;
  // "ro" or "rw": what the mount stand-in holds for /opt/set.
  std::string configMountState() const;

 private:
  std::string dir_;
};

// main's record and companions, linked, with every default set.
std::unique_ptr<Station> makeStation();

// The path of a built program of this tree (HFAMP_BIN_DIR/name).
std::string builtProgram(const std::string& name);
