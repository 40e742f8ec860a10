/*
 * Runs the controller as a child process in a group of its own, and later collects or ends it.
 * start() prepares arguments, environment and open files in the bench, then forks; the child only
 * sets itself up and execs. From then on pid_ is both the child's process id and its group id.
 * ended() polls without blocking, and stop() builds on it, adding SIGTERM first and SIGKILL at the
 * end. Whichever of the two collects the child sets pid_ back to -1, after which both return true
 * at once.
 */
#include "Runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "Station.h"
#include "Sound.h"

extern char** environ;

namespace fs = std::filesystem;

namespace bench {

namespace {

// Loops because write may take only part of the text, and gives up quietly on an error. It makes
// no call but write, so the child may use it between fork and exec.
void writeText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

fs::path hfampBesideBench() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "hfamp";
  return self.parent_path() / "hfamp";
}

// A controller killed by SIGKILL (9) gives 137; a status that is neither an exit nor a death by
// signal gives 1.
int exitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

int Runner::start(const Station& station, const fs::path& hfamp, std::string* error) {
  if (::access(hfamp.c_str(), X_OK) != 0) {
    *error = "no controller to run at " + hfamp.string() + " (" + std::strerror(errno) +
             "); build the target hfamp or give --hfamp PATH";
    return -1;
  }

  // Everything the child needs is made here: between fork and exec only
  // plain system calls are safe in a process that has threads.
  const std::string exe = hfamp.string();
  const std::string root = station.root.string();
  const std::string workDir = station.at("opt/hfamp").string();
  std::vector<std::string> args = {exe, "--root", root};
  std::vector<std::string> env;
  std::string path = station.at("bin").string();
  // PATH and ALSA_CONFIG_PATH are held back here and added once after the loop, so the child gets
  // no second entry of either name. PATH=/usr/bin becomes ROOT/bin:/usr/bin; an empty PATH adds
  // nothing, because a trailing colon would mean the current folder.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("ALSA_CONFIG_PATH=", 0) == 0) continue;
    if (entry.rfind("PATH=", 0) == 0) {
      if (entry.size() > 5) path += ":" + std::string(entry.substr(5));
    } else {
      env.emplace_back(entry);
    }
  }
  env.push_back("PATH=" + path);
  // ALSA reads its own configuration and then the station's devices.
  env.push_back("ALSA_CONFIG_PATH=" + soundConfigPath(station.root));
  // These pointers lead into the strings of args and env, so neither vector may change before the
  // exec. Both lists must end with a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const fs::path consolePath = station.at("var/log/hfamp.console");
  int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (console < 0) {
    *error = "cannot create " + consolePath.string() + ": " + std::strerror(errno);
    return -1;
  }
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) {
    *error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    ::close(console);
    return -1;
  }
  const pid_t bench = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    ::close(console);
    ::close(devNull);
    return -1;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. If the bench was gone
    // before that, the parent id has changed and the child leaves by itself.
    if (::getppid() != bench) ::_exit(1);
    // A signal mask survives exec: a SIGTERM blocked in the bench would stay blocked in the
    // controller, and stop() relies on it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(devNull, 0);
    ::dup2(console, 1);
    ::dup2(console, 2);
    if (::chdir(workDir.c_str()) != 0) {
      writeText(2, "hfamp-bench: cannot enter the working folder\n");
      ::_exit(126);
    }
    ::execve(exe.c_str(), argv.data(), envp.data());
    writeText(2, "hfamp-bench: cannot run the controller: ");
    writeText(2, std::strerror(errno));
    writeText(2, "\n");
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any signal
  ::close(console);
  ::close(devNull);
  pid_ = pid;
  return 0;
}

bool Runner::ended(int* status) {
  if (pid_ <= 0) return true;
  pid_t r = ::waitpid(pid_, status, WNOHANG);
  // ECHILD means there is no such child left to collect; it counts as ended, with *status left as
  // it was. pid_ is cleared only after endGroup(), which needs it to name the group.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    endGroup();
    pid_ = -1;
    return true;
  }
  return false;
}

bool Runner::stop(int graceMs, int* status) {
  *status = 0;
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  // Looks every 10 ms: a graceMs of 50 gives five looks here and a last one after the loop.
  for (int waited = 0; waited < graceMs; waited += 10) {
    if (ended(status)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended(status)) return true;
  ::kill(-pid_, SIGKILL);
  while (::waitpid(pid_, status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return false;
}

void Runner::endGroup() {
  // Commands the controller started and left running (a service shell)
  // must not outlive the station.
  ::kill(-pid_, SIGKILL);
}

}  // namespace bench
