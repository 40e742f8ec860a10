// What the bench tells its user once the station is up: the remote
// console's address and password (or why it has none), then one "ready"
// line with the screen, remote and web addresses, when the controller has
// first drawn its main screen. Both come from the controller's system log.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Station;

class ReadyWatch {
 public:
  // From the end the system log has now: what an earlier run wrote there
  // is not this one's.
  void begin(const Station& station, int webPort);
  // Reads what the controller logged since the last call and prints the
  // lines when their time has come. True once "ready" is printed; after
  // that, a remote server that comes up late gets its remote line still.
  bool poll(const Station& station, double now);
  bool done() const { return done_; }

 private:
  void onLine(const Station& station, const std::string& text);
  void printRemote(const Station& station);

  uintmax_t read_ = 0;
  int webPort_ = 0;
  bool screen_ = false;
  double screenAt_ = 0;
  enum class Remote { Unknown, Listening, Failed, Off } remote_ = Remote::Unknown;
  int port_ = 0;
  std::string failure_;
  // The station's certificate as it logs it: its port then speaks TLS too.
  std::string fingerprint_;
  bool remotePrinted_ = false;
  bool listeningTold_ = false;
  bool done_ = false;
};

}  // namespace bench
