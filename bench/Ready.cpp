/*
 * Follows the station's syslog and announces on the terminal, and through the station's notes,
 * when the station can be used. begin() marks where to start reading; each poll() feeds the new
 * complete lines to onLine(), which records the screen and remote server states, and then decides
 * whether to print. Once the ready line is out poll() returns true, but it goes on reading, so
 * that a remote server that starts listening late is still reported.
 */
#include "Ready.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "Remote.h"
#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// How long after the main screen the remote server may take to listen
// (it waits two seconds after its start) before "ready" comes without it.
constexpr double kRemoteGraceSeconds = 20;

const char kSyslog[] = "var/log/syslog.log";

}  // namespace

void ReadyWatch::begin(const Station& station, int webPort) {
  std::error_code ec;
  uintmax_t size = fs::file_size(station.at(kSyslog), ec);
  // Lines from before this point belong to an earlier run and must not count as ready. A file that
  // does not exist yet is read from its start.
  read_ = ec ? 0 : size;
  webPort_ = webPort;
  if (!readRemoteSettings(station).enabled) remote_ = Remote::Off;
}

void ReadyWatch::onLine(const Station& station, const std::string& line) {
  // "2024-05-01 12:00:00.123 info TEXT": the text after the level.
  size_t at = line.find(' ', line.find(' ') + 1);
  // With no blank in the line the inner search gives npos, and npos + 1 wraps to 0; the second
  // search then finds nothing either and ends here.
  if (at == std::string::npos) return;
  size_t text = line.find(' ', at + 1);
  if (text == std::string::npos) return;
  const char* t = line.c_str() + text + 1;
  int n = 0;
  char fingerprint[160];
  // 159 characters and the terminator just fill the buffer.
  if (std::sscanf(t, "remote certificate SHA-256 fingerprint %159s", fingerprint) == 1) {
    fingerprint_ = fingerprint;
  } else if (std::strcmp(t, "Main screen drawn") == 0) {
    screen_ = true;
  } else if (std::sscanf(t, "Listening on port %d", &n) == 1) {
    remote_ = Remote::Listening;
    port_ = n;
  } else if (std::sscanf(t, "Binding error %d", &n) == 1 || std::sscanf(t, "Socket open error %d", &n) == 1 ||
             std::sscanf(t, "Listening error %d", &n) == 1) {
    remote_ = Remote::Failed;
    // The error lines carry an errno value but no port, so the port comes from the settings.
    port_ = readRemoteSettings(station).port;
    failure_ = std::strerror(n);
  }
}

void ReadyWatch::printRemote(const Station& station) {
  // Prints once; poll() clears the flag when there is later news to tell.
  if (remotePrinted_) return;
  remotePrinted_ = true;
  RemoteSettings s = readRemoteSettings(station);
  std::string line;
  std::string logged;  // the password goes to the terminal only, never into a log
  switch (remote_) {
    case Remote::Listening:
      line = "remote: " + remoteUrl(port_, !fingerprint_.empty()) + " password ";
      logged = line + "(shown on the terminal)";
      // A setup.txt without one keeps remote access off until one is set.
      line += s.password.empty() ? "none, so nobody is let in (Passphrase: in opt/set/setup.txt sets one)"
                                 : s.password;
      if (!fingerprint_.empty()) {
        // What the browser's warning asks to be checked.
        line += " (certificate SHA-256 " + fingerprint_ + ")";
        logged += " (certificate SHA-256 " + fingerprint_ + ")";
      }
      break;
    case Remote::Failed:
      line = "remote: the station could not listen on port " + std::to_string(port_) + ": " + failure_ +
             " (another station may hold it; the station tries again every few seconds, and TcpPort in "
             "opt/set/setup.txt chooses the port)";
      break;
    case Remote::Off:
      line = "remote: off (WebSocket: 0 in opt/set/setup.txt)";
      break;
    case Remote::Unknown:
      line = "remote: the station's remote server is not listening yet";
      break;
  }
  // Stops poll() from announcing the same listening server a second time.
  if (remote_ == Remote::Listening) listeningTold_ = true;
  // Only the listening case fills logged; the other lines contain no password and are noted as
  // they are.
  station.note(logged.empty() ? line : logged);
  std::cout << line << std::endl;
}

bool ReadyWatch::poll(const Station& station, double now) {
  fs::path path = station.at(kSyslog);
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (!ec && size < read_) read_ = 0;  // rotated
  if (!ec && size > read_) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Handles text up to the last newline only. For "a\nbc" read_ moves on by 2, and "bc" is read
    // again when the rest of its line has arrived.
    size_t end = chunk.rfind('\n');
    if (end != std::string::npos) {
      read_ += end + 1;
      size_t from = 0;
      // end is the position of a newline, so the search inside the loop is sure to find one.
      while (from <= end) {
        size_t nl = chunk.find('\n', from);
        onLine(station, chunk.substr(from, nl - from));
        from = nl + 1;
      }
    }
  }
  if (done_) {
    // A port that was taken and is free now: the station listens after all.
    if (remote_ == Remote::Listening && !listeningTold_) {
      remotePrinted_ = false;
      printRemote(station);
    }
    return true;
  }
  if (!screen_) return false;
  // 0 means that the screen has not been noticed yet; the grace period runs from the first poll
  // that sees it.
  if (screenAt_ == 0) screenAt_ = now;
  // Only an unknown state waits, for up to 20 s. Listening, failed and off are final enough to
  // report at once.
  if (remote_ == Remote::Unknown && now - screenAt_ < kRemoteGraceSeconds) return false;
  printRemote(station);
  std::string line = "ready: screen " + station.at("dev/fb0").string() + " (hfamp-bench snapshot " +
                     station.root.string() + " OUT.png), remote ";
  line += remote_ == Remote::Listening ? remoteUrl(port_, !fingerprint_.empty()) : "none";
  line += ", web ";
  line += webPort_ > 0 ? "http://127.0.0.1:" + std::to_string(webPort_) + "/" : "none";
  station.note(line);
  std::cout << line << std::endl;
  // Set after the ready line, so that line appears once and later calls take the short branch
  // above.
  done_ = true;
  return true;
}

}  // namespace bench
