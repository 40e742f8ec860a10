// Runs the controller against the station: "hfamp --root ROOT" in
// ROOT/opt/hfamp (where its pictures are), ROOT/bin first on PATH, standard
// input from /dev/null, standard output and error into
// ROOT/var/log/hfamp.console. It runs in a process group of its own, so that
// Ctrl-C reaches only the bench, which then stops it in order, and so that the
// shells it leaves behind can be ended with it. It dies with the bench.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench {

struct Station;

class Runner {
 public:
  // 0 when started; otherwise -1 with *error set.
  int start(const Station& station, const std::filesystem::path& hfamp, std::string* error);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // True once the controller has ended by itself; its wait status in *status.
  bool ended(int* status);

  // SIGTERM, and SIGKILL to the whole group when it is still there after
  // graceMs. True when it ended within the grace time. *status gets the
  // wait status.
  bool stop(int graceMs, int* status);

 private:
  void endGroup();

  pid_t pid_ = -1;
};

// The hfamp built beside this hfamp-bench.
std::filesystem::path hfampBesideBench();

// A wait status as a shell would give it: the exit code, or 128 + signal.
int exitCodeOf(int waitStatus);

}  // namespace bench
