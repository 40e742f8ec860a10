#include "Station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Panel.h"
#include "Screen.h"
#include "StandIns.h"
#include "Sound.h"
#include "System.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Folders of the board's file systems that the controller reaches through its
// root prefix, plus the bench's own (var/bench, run).
const char* const kFolders[] = {
    "opt/set",       "opt/hfamp", "opt/Velmar",
    "opt/fonts",     "dev",       "bin",
    "sbin",          "usr/bin",   "usr/share/fonts/truetype/dejavu",
    "etc/network",   "var/log",   "var/bench/fail",
    "var/bench/out", "run",       "mnt",
    "tmp",
};

struct FontLink {
  const char* link;
  const char* target;
};

// The board's image carries DejaVu under the Debian path and two ParaType
// faces under /opt/fonts with a "_W" suffix; here both come from the
// distribution's packages.
const FontLink kFonts[] = {
    {"usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
    {"opt/fonts/PTS55F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS55F.ttf"},
    {"opt/fonts/PTS75F_W.ttf", "/usr/share/fonts/truetype/paratype/PTS75F.ttf"},
};

// The controller reads the first word of each line and takes the next word up
// to the line end as the value, and on saving replaces only lines that begin
// in the first column with "address", "netmask", "gateway" or "nameserver";
// so the options stand unindented (ifupdown does not care) and the name server
// is given by that key.
const char kInterfaces[] =
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "address 192.168.1.120\n"
    "netmask 255.255.255.0\n"
    "gateway 192.168.1.1\n"
    "nameserver 8.8.8.8\n";

std::string errnoText(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

bool somethingAt(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string clockText(int fractionDigits) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  long fraction = ts.tv_nsec;
  for (int d = fractionDigits; d < 9; d++) fraction /= 10;
  std::snprintf(buf + n, sizeof buf - n, ".%0*ld", fractionDigits, fraction);
  return buf;
}

fs::path relativeBoardPath(std::string_view boardPath) {
  while (!boardPath.empty() && boardPath.front() == '/') boardPath.remove_prefix(1);
  return fs::path(boardPath);
}

fs::path Station::at(std::string_view boardPath) const { return root / relativeBoardPath(boardPath); }

Peer* Station::peer(std::string_view name) const {
  for (const auto& p : peers)
    if (p->name() == name) return p.get();
  return nullptr;
}

void Station::note(const std::string& line) const {
  std::lock_guard<std::mutex> lock(logLock);
  std::ofstream out(at("var/log/bench.log"), std::ios::app);
  out << clockText(3) << ' ' << line << '\n';
}

void Station::say(const std::string& line) const {
  note(line);
  if (!quiet) {
    std::lock_guard<std::mutex> lock(logLock);
    std::cerr << "hfamp-bench: " << line << std::endl;
  }
}

int replaceFile(const fs::path& path, std::string_view content, fs::perms perms, std::string* error) {
  fs::path tmp = path;
  tmp += ".new." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errnoText("cannot create", tmp, errno);
    return -1;
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errnoText("cannot write", tmp, errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(perms));
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = errnoText("cannot replace", path, errno);
    ::unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

int writeFileIfMissing(const fs::path& path, std::string_view content, std::string* error) {
  if (somethingAt(path)) return 0;
  return replaceFile(path, content, fs::perms(0644), error);
}

bool readRegularFile(const fs::path& path, std::string* text) {
  // Non-blocking, so that opening a FIFO returns at once; then only a
  // regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  constexpr off_t kLargest = 1 << 20;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargest) {
    ::close(fd);
    return false;
  }
  text->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > static_cast<size_t>(kLargest)) break;
  }
  ::close(fd);
  return text->size() <= static_cast<size_t>(kLargest);
}

std::string readWord(const fs::path& path, std::string_view fallback) {
  std::ifstream in(path);
  std::string word;
  if (in >> word) return word;
  return std::string(fallback);
}

int layoutStation(const fs::path& root, std::string* error, std::vector<std::string>* warnings) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    *error = "cannot create " + root.string() + ": " + ec.message();
    return -1;
  }
  for (const char* folder : kFolders) {
    fs::create_directories(root / folder, ec);
    if (ec) {
      *error = "cannot create " + (root / folder).string() + ": " + ec.message();
      return -1;
    }
  }

  if (writeFileIfMissing(root / "etc/network/interfaces", kInterfaces, error) != 0) return -1;
  if (writeFileIfMissing(root / "var/bench/board_temp", "45.0 47.0\n", error) != 0) return -1;
  if (writeFileIfMissing(root / "var/bench/optset.state", "ro\n", error) != 0) return -1;
  if (writeFileIfMissing(root / "var/bench/rootfs.state", "ro\n", error) != 0) return -1;
  if (writeFileIfMissing(root / "var/log/commands.log", "", error) != 0) return -1;

  for (const FontLink& font : kFonts) {
    fs::path link = root / font.link;
    if (!fs::exists(font.target, ec) && warnings)
      warnings->push_back(std::string("font ") + font.target + " is not installed (fonts-dejavu-core, fonts-paratype)");
    if (somethingAt(link)) continue;
    fs::create_symlink(font.target, link, ec);
    if (ec) {
      *error = "cannot link " + link.string() + ": " + ec.message();
      return -1;
    }
  }

  if (layoutScreen(root, error, warnings) != 0) return -1;
  if (layoutKeyboard(root, error) != 0) return -1;
  if (layoutPanel(root, error) != 0) return -1;
  if (layoutSound(root, error) != 0) return -1;
  return writeStandIns(root, error);
}

int bootStation(const Station& station, std::string* error) {
  if (clearScreen(station.root, error) != 0) return -1;
  for (const char* state : {"var/bench/optset.state", "var/bench/rootfs.state"})
    if (replaceFile(station.at(state), "ro\n", fs::perms(0644), error) != 0) return -1;
  // The bench's logs tell of one run; what tests put under var/bench/fail
  // and var/bench/out is theirs and stays.
  for (const char* log : {"var/log/commands.log", "var/log/bench.log"})
    if (replaceFile(station.at(log), "", fs::perms(0644), error) != 0) return -1;
  return 0;
}

}  // namespace bench
