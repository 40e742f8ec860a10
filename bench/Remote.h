// The station's remote port as the bench's user meets it: the address it
// listens on (loopback unless asked) and what the station's settings say
// about it.
#pragma once

#include <string>

namespace bench {

struct Station;

// The file of a bench root naming the address the remote server binds
// (the board, which has no such file, listens on every address).
inline constexpr const char* kRemoteListenFile = "var/bench/remote_listen";
inline constexpr int kDefaultRemotePort = 6666;

// What the station's setup.txt says of its remote server.
struct RemoteSettings {
  bool enabled = true;  // WebSocket not 0
  int port = kDefaultRemotePort;
  std::string password;  // empty when the file holds none yet
};
RemoteSettings readRemoteSettings(const Station& station);

// True when address:port can be bound now; otherwise *why says why.
bool tcpPortFree(const std::string& address, int port, std::string* why);

// Before the controller starts: writes the listen address (127.0.0.1, or
// every address with lan). 0, or -1 with *error set.
int prepareRemote(const Station& station, bool lan, std::string* error);

// A password of the station's own form ("A" and six letters or digits),
// or "" without a random source.
std::string newPassword();

// The address a browser on this machine uses: "https://127.0.0.1:6666/"
// when the station has a certificate, else "http://...".
std::string remoteUrl(int port, bool tls);

}  // namespace bench
