/*
 * Answers the control verbs that decide what the board's status command and update scripts will
 * report, and plays its service keyboard. The system verbs check their words and then write small
 * files under var/bench, so a choice outlasts the request that made it. Key presses take another
 * way: they become binary input events pushed straight into a FIFO, which layoutKeyboard must have
 * made and which somebody must hold open for reading. Wrong arguments change nothing and bring
 * back a usage or error line.
 */
#include "System.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

struct KeyName {
  const char* name;
  unsigned code;
};
// The Linux input layer's codes.
const KeyName kKeys[] = {{"F10", 68}, {"F11", 87}, {"F12", 88}, {"SYSRQ", 99}};

// Shifting instead of copying memory gives the low byte first whatever the host's byte order: 87
// in two bytes becomes 0x57 0x00. Bits above the given width are dropped.
void putLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Couples the answer to the write: okText goes out only once the new file is in place, otherwise
// the caller gets the reason for the failure.
std::string writeChoice(const Station& station, const char* file, const std::string& content,
                        const std::string& okText) {
  std::string error;
  if (replaceFile(station.at(std::string("var/bench/") + file), content, fs::perms(0644), &error) != 0)
    return "error " + error;
  return "ok " + okText;
}

}  // namespace

std::string inputEventRecord(unsigned type, unsigned code, int value) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::string r;
  // Each half of the time stamp is cut to 32 bits, which keeps the record at 4 + 4 + 2 + 2 + 4 =
  // 16 bytes. The struct input_event of a 64-bit Linux host is larger, so it can't be copied out
  // as it is.
  putLittle(r, static_cast<uint32_t>(ts.tv_sec), 4);
  putLittle(r, static_cast<uint32_t>(ts.tv_nsec / 1000), 4);
  putLittle(r, type, 2);
  putLittle(r, code, 2);
  putLittle(r, static_cast<uint32_t>(value), 4);
  return r;
}

int layoutKeyboard(const fs::path& root, std::string* error) {
  fs::path fifo = root / kKeyboardFifo;
  std::error_code ec;
  fs::create_directories(fifo.parent_path(), ec);
  if (ec) {
    *error = "cannot create " + fifo.parent_path().string() + ": " + ec.message();
    return -1;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as something other than a FIFO and
  // is replaced. An existing FIFO stays, and with it the connection of a reader that already has
  // it open.
  if (::lstat(fifo.c_str(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return 0;
    ::unlink(fifo.c_str());
  }
  if (::mkfifo(fifo.c_str(), 0644) != 0) {
    *error = "cannot make the keyboard FIFO " + fifo.string() + ": " + std::strerror(errno);
    return -1;
  }
  return 0;
}

std::string systemControl(const Station& station, const std::vector<std::string>& args) {
  const char* usage =
      "error usage: system versions SW FW | system link up|down | "
      "system update [normal|service] ok|silent|error CODE MESSAGE...";
  if (args.empty()) return usage;
  if (args[0] == "versions") {
    static const std::regex sw("[0-9]{2}\\.[0-9]{3}"), fw("[0-9]{3}\\.[0-9]{3}");
    // regex_match has to cover the whole word, so "12.345" passes as software while "12.3456" does
    // not.
    if (args.size() != 3 || !std::regex_match(args[1], sw) || !std::regex_match(args[2], fw))
      return "error usage: system versions MM.mmm MMM.mmm (newest software, newest firmware)";
    return writeChoice(station, "rumo_versions", args[1] + " " + args[2] + "\n",
                       "newest software " + args[1] + " firmware " + args[2]);
  }
  if (args[0] == "link") {
    if (args.size() != 2 || (args[1] != "up" && args[1] != "down")) return "error usage: system link up|down";
    return writeChoice(station, "rumo_link", args[1] + "\n", "link " + args[1]);
  }
  if (args[0] == "update") {
    size_t at = 1;
    std::string script = "getpack.sh";
    if (at < args.size() && (args[at] == "normal" || args[at] == "service")) {
      if (args[at] == "service") script = "getpack2.sh";
      at++;
    }
    if (at >= args.size()) return usage;
    const std::string& kind = args[at];
    std::string output;
    // The size checks make surplus words an error: "update ok now" ends in the usage line.
    if (kind == "ok" && at + 1 == args.size()) {
      output = "Downloading package... done\nInstalling... done\nALLOK\n";
    } else if (kind == "silent" && at + 1 == args.size()) {
      output = "";  // no verdict, no line at all
    } else if (kind == "error" && at + 2 < args.size()) {
      const std::string& code = args[at + 1];
      if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string::npos)
        return "error the code is a number 0..999, not " + code;
      std::string message;
      // The message arrives split into words and is rejoined with single spaces, so wider gaps are
      // not kept.
      for (size_t i = at + 2; i < args.size(); i++) message += (message.empty() ? "" : " ") + args[i];
      if (message.find('\n') != std::string::npos) return "error the message is one line";
      // The code stands from the line's 11th character on.
      output = "Downloading package... done\n" + message + "\nRUMOE ERR: " + code + "\n";
    } else {
      return usage;
    }
    std::string error;
    if (replaceFile(station.at("var/bench/out") / script, output, fs::perms(0644), &error) != 0)
      return "error " + error;
    return "ok " + script + " answers " + kind;
  }
  return usage;
}

std::string keyControl(const Station& station, const std::vector<std::string>& args) {
  const char* usage = "error usage: key F10|F11|F12|SYSRQ [repeat N]";
  if (args.empty() || (args.size() != 1 && args.size() != 3)) return usage;
  const KeyName* key = nullptr;
  for (const KeyName& k : kKeys)
    if (args[0] == k.name) key = &k;
  if (key == nullptr) return usage;
  int repeats = 0;
  if (args.size() == 3) {
    // Two digits at most, so stoi below can neither throw nor overflow.
    if (args[1] != "repeat" || args[2].empty() || args[2].size() > 2 ||
        args[2].find_first_not_of("0123456789") != std::string::npos)
      return usage;
    repeats = std::stoi(args[2]);
  }
  // The value tells the kind of key event: 1 press, 2 repeat, 0 release. "key F11 repeat 2" gives
  // the values 1, 2, 2, 0 in four records.
  std::string events = inputEventRecord(1, key->code, 1);
  for (int i = 0; i < repeats; i++) events += inputEventRecord(1, key->code, 2);
  events += inputEventRecord(1, key->code, 0);
  fs::path fifo = station.at(kKeyboardFifo);
  // Not blocking: with nobody reading there is no keyboard to press.
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader.
    if (errno == ENXIO) return "error nobody reads the keyboard (EnableKeyb off, or hfamp not running)";
    return "error cannot open " + fifo.string() + ": " + std::strerror(errno);
  }
  // At most 100 events of 16 bytes: one write, never interleaved.
  ssize_t n = ::write(fd, events.data(), events.size());
  // Kept before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(events.size()))
    return "error cannot write the key events: " + std::string(n < 0 ? std::strerror(err) : "short write");
  return "ok key " + args[0] + (repeats ? " held for " + std::to_string(repeats) + " repeats" : " pressed");
}

}  // namespace bench
