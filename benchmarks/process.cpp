// The whole process at steady state: runs the bench (hfamp-bench with a
// fresh root), waits until the supervisor runs and start-up is over, then
// measures the hfamp process for a minute from /proc: its share of one core
// (user + system time over wall time), its resident memory, and per thread
// the share and the wake-ups per second (voluntary context switches), which
// shows which thread polls.
//
//   scripts/build release && build/release/benchmarks/bench_process [--seconds 60] [--settle 25]
//     [--bench PATH/hfamp-bench]   (another build's bench and hfamp, to compare)
//
// --settle counts from the supervisor's first log line; start-up (the
// splash countdown) takes about 17 s on the bench.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// utime + stime in clock ticks and the name, from a stat file.
struct Ticks {
  std::string name;
  long long ticks = -1, system = 0, faults = 0, children = 0;
};

Ticks statTicks(const fs::path& stat) {
  std::string s = readFile(stat);
  size_t open = s.find('('), close = s.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  Ticks t;
  t.name = s.substr(open + 1, close - open - 1);
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  // Fields after the name: state is 3; minflt 10, utime 14, stime 15,
  // cutime 16, cstime 17 (children waited for).
  for (int i = 3; i <= 17 && rest >> field; i++) {
    if (i == 16 || i == 17) t.children += std::stoll(field);
    if (i == 10) t.faults = std::stoll(field);
    if (i == 14) t.ticks = std::stoll(field);
    if (i == 15) {
      t.system = std::stoll(field);
      t.ticks += t.system;
    }
  }
  return t;
}

long long statusField(const fs::path& status, const std::string& key) {
  std::istringstream in(readFile(status));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

struct ThreadSample {
  std::string name;
  long long ticks = 0, system = 0, faults = 0, wakeups = 0;
};

std::map<std::string, ThreadSample> threads(int pid) {
  std::map<std::string, ThreadSample> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    Ticks t = statTicks(e.path() / "stat");
    long long v = statusField(e.path() / "status", "voluntary_ctxt_switches");
    long long n = statusField(e.path() / "status", "nonvoluntary_ctxt_switches");
    if (t.ticks < 0) continue;
    out[e.path().filename().string()] = {t.name, t.ticks, t.system, t.faults, v + n};
  }
  return out;
}

// The hfamp child of the bench, once it exists.
int findHfamp(int benchPid) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(hfamp)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == benchPid) return std::stoi(name);
  }
  return -1;
}

bool waitFor(const std::function<bool()>& ready, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Resident kilobytes of the mappings whose path holds one of names
// (/proc/PID/smaps), each name's sum apart.
std::vector<long long> residentOf(const fs::path& smaps, const std::vector<std::string>& names) {
  std::vector<long long> sums(names.size(), 0);
  std::ifstream in(smaps);
  std::string line;
  int current = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find('-')) {
      current = -1;
      for (size_t i = 0; i < names.size(); i++)
        if (line.size() >= names[i].size() && line.find(names[i]) != std::string::npos) current = static_cast<int>(i);
    } else if (current >= 0 && line.rfind("Rss:", 0) == 0) {
      sums[static_cast<size_t>(current)] += std::atoll(line.c_str() + 4);
    }
  }
  return sums;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, settle = 25;
  std::error_code ec;
  fs::path bench = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "hfamp-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--settle") == 0) settle = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--bench") == 0) bench = argv[i + 1];
  }
  char tmpl[] = "/tmp/hfamp-bench-process.XXXXXX";
  fs::path root = mkdtemp(tmpl);
  std::string forSeconds = std::to_string(seconds + settle + 60);
  std::string benchPath = bench.string(), rootPath = (root / "station").string();
  const char* args[] = {benchPath.c_str(), "--root", rootPath.c_str(), "--for", forSeconds.c_str(), "--quiet", nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  std::string out = (root / "bench.out").string();
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t benchPid = 0;
  if (posix_spawn(&benchPid, benchPath.c_str(), &files, nullptr, const_cast<char* const*>(args), environ) != 0) {
    std::fprintf(stderr, "bench_process: cannot start %s\n", benchPath.c_str());
    return 1;
  }
  std::printf("bench: %s --root %s --for %s\n", benchPath.c_str(), rootPath.c_str(), forSeconds.c_str());
  int pid = -1;
  bool started = waitFor([&] { return (pid = findHfamp(benchPid)) > 0; }, 60) &&
                 waitFor([&] { return readFile(root / "station/var/log/syslog.log").find("Timer thread started") !=
                                      std::string::npos; },
                         90);
  if (!started) {
    std::fprintf(stderr, "bench_process: hfamp did not start (see %s)\n", out.c_str());
    kill(benchPid, SIGTERM);
    waitpid(benchPid, nullptr, 0);
    return 1;
  }
  std::printf("hfamp: pid %d; settling %d s, then measuring %d s\n", pid, settle, seconds);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(settle));

  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  auto t0 = std::chrono::steady_clock::now();
  Ticks p0 = statTicks(proc / "stat");
  auto th0 = threads(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Ticks p1 = statTicks(proc / "stat");
  auto th1 = threads(pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long long rss = statusField(proc / "status", "VmRSS"), hwm = statusField(proc / "status", "VmHWM");
  long long anon = statusField(proc / "status", "RssAnon"), file = statusField(proc / "status", "RssFile"),
            shmem = statusField(proc / "status", "RssShmem");

  std::printf("\nhfamp at steady state over %.1f s (from /proc/%d)\n", wall, pid);
  std::printf("  CPU: %.2f %% of one core (goal <= 1.5 %%)\n", 100.0 * (p1.ticks - p0.ticks) / tick / wall);
  std::printf("  RSS: %.1f MB (goal <= 16 MB); peak %.1f MB; anonymous %.1f, file %.1f, shared %.1f MB\n",
              rss / 1024.0, hwm / 1024.0, anon / 1024.0, file / 1024.0, shmem / 1024.0);
  // The bench's framebuffer is a file mapping, counted in RSS; the board's
  // is device memory, which RSS does not count.
  std::vector<long long> parts = residentOf(proc / "smaps", {"/dev/fb0", "libcrypto.so", "libssl.so"});
  std::printf("  of it: framebuffer file %.1f MB (device memory on the board: RSS there %.1f MB), "
              "libcrypto %.1f, libssl %.1f MB\n",
              parts[0] / 1024.0, (rss - parts[0]) / 1024.0, parts[1] / 1024.0, parts[2] / 1024.0);
  std::printf("  commands it ran (children waited for): %.2f %% of one core more\n",
              100.0 * (p1.children - p0.children) / tick / wall);
  std::printf("  %-16s %8s %10s %12s %12s\n", "thread", "CPU %", "of it sys", "wake-ups/s", "faults/s");
  for (const auto& [tid, a] : th1) {
    auto it = th0.find(tid);
    const ThreadSample before = it != th0.end() ? it->second : ThreadSample{};
    std::printf("  %-16s %8.2f %10.2f %12.1f %12.1f%s\n", a.name.c_str(), 100.0 * (a.ticks - before.ticks) / tick / wall,
                100.0 * (a.system - before.system) / tick / wall, (a.wakeups - before.wakeups) / wall,
                (a.faults - before.faults) / wall, it == th0.end() ? "  (started during the run)" : "");
  }
  kill(benchPid, SIGTERM);
  waitpid(benchPid, nullptr, 0);
  fs::remove_all(root, ec);
  return 0;
}
