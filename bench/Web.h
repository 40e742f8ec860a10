// The bench's web panel on 127.0.0.1: the live screen, the six buttons and
// the service keys, every control verb of "hfamp-bench ctl", and the
// readouts a tester watches (the amplifier wire, hfamp's console, the
// active errors, the commands the stand-ins ran), pushed to the page as
// server-sent events. The page's files (bench/web) are built into the
// program.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace bench {

using Answerer = std::function<std::string(const std::vector<std::string>&)>;

// Reads "--web" values: "PORT" or "127.0.0.1:PORT" (0: any free port).
// Another address is refused: the panel drives the station, so it is for
// this machine only. 0, or -1 with *error set.
int parseWebAddress(const std::string& value, int* port, std::string* error);

class WebPanel {
 public:
  WebPanel();
  ~WebPanel();
  // Binds 127.0.0.1:port and serves from a thread of its own.
  int start(const std::filesystem::path& root, int port, Answerer answer, std::string* error);
  void stop();
  int port() const { return port_; }
  // What the readouts ask of the peers ("amp" -> its state line); without
  // it they use the answerer, with "state".
  void setStateReader(std::function<std::string(const std::string& peer)> read) { readState_ = std::move(read); }

  // The page's live readouts as one JSON object (also what /state gives).
  std::string stateJson();
  // The running tune read from the trace ({"running":false} when none).
  std::string tuneJson();

 private:
  std::filesystem::path root_;
  Answerer answer_;
  std::function<std::string(const std::string&)> readState_;
  std::string peerState(const std::string& peer);
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> served_{false};  // the server's thread has left listen
  int port_ = 0;
  // The active errors as hfamp's trace tells them, followed from the end
  // of hfamp.stderr.
  std::mutex errorsLock_;
  uintmax_t errorsRead_ = 0;
  std::vector<int> errors_;
  void followErrors();
};

}  // namespace bench
