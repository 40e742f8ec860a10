/*
 * Reads the station's remote settings from its setup file, tests whether a port can be bound,
 * makes passwords and writes the listen address. The port test binds a throwaway socket and closes
 * it again, so its answer holds for that moment only and reserves nothing.
 */
#include "Remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Binds address:port (0: any free port) and gives the port bound, or -1
// with errno.
int bindProbe(const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    // inet_pton returns 0 for malformed text without setting errno, and callers turn errno into
    // their message.
    errno = EINVAL;
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // As the station's server binds it: a port left in TIME_WAIT is free.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) bound = ntohs(addr.sin_port);
  }
  // close() may overwrite errno, so the reason for a failed bind is kept across it.
  int err = errno;
  ::close(fd);
  errno = err;
  return bound;
}

}  // namespace

std::string newPassword() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  std::string p = "A";
  while (p.size() < 7) {
    unsigned char b = 0;
    if (::getrandom(&b, 1, 0) != 1) return "";
    // With 62 characters, bytes 248 to 255 are drawn again; keeping them would make "A" to "H"
    // likelier than the rest. A byte of 100 gives index 38, the letter "m".
    if (b >= (256 / kSize) * kSize) continue;
    p.push_back(kAlphabet[b % kSize]);
  }
  return p;
}

RemoteSettings readRemoteSettings(const Station& station) {
  RemoteSettings s;
  std::string text;
  // Without a readable file the defaults stand: enabled, port 6666, no password.
  if (!readRegularFile(station.at("opt/set/setup.txt"), &text)) return s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto value = [&](const char* key, std::string* out) {
      std::string k = std::string(key) + ": ";
      // The key must open the line and be followed by a colon and one blank; when a key is
      // repeated, the later line wins.
      if (line.rfind(k, 0) != 0) return false;
      *out = line.substr(k.size());
      return true;
    };
    std::string v;
    if (value("WebSocket", &v)) {
      // Only the first character counts, and an empty value leaves the default.
      if (!v.empty()) s.enabled = v[0] != '0';
    } else if (value("TcpPort", &v)) {
      // The station keeps it as a signed 16-bit number: -25536 is 40000.
      s.port = static_cast<int>(std::strtol(v.c_str(), nullptr, 10)) & 0xFFFF;
    } else if (value("Passphrase", &v)) {
      s.password = v;
    }
  }
  return s;
}

bool tcpPortFree(const std::string& address, int port, std::string* why) {
  if (bindProbe(address, port) >= 0) return true;
  *why = std::strerror(errno);
  return false;
}

std::string remoteUrl(int port, bool tls) {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
}

int prepareRemote(const Station& station, bool lan, std::string* error) {
  const std::string address = lan ? "0.0.0.0" : "127.0.0.1";
  return replaceFile(station.at(kRemoteListenFile), address + "\n", fs::perms(0644), error);
}

}  // namespace bench
