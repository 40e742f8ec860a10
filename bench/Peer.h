// A simulated neighbour of the board: the amplifier's controller on a
// pseudo-terminal, the front-panel microcontroller, a transceiver link, ...
// The station starts its peers before the controller and stops them after it,
// in reverse order. The control channel hands a peer every request whose first
// word is the peer's name, with that word removed; requests are serialised,
// so control() never runs twice at once, but it does run on another thread
// than start() and stop() and than the peer's own threads.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Station;

class Peer {
 public:
  virtual ~Peer() = default;

  // The first word of the control requests meant for this peer ("amp", "panel").
  virtual std::string name() const = 0;

  // Creates the peer's devices under the root and starts its threads.
  // 0 on success; otherwise -1 with the reason in *error.
  virtual int start(Station& station, std::string* error) = 0;

  // Stops the threads and releases what start() made; safe to call twice.
  virtual void stop() = 0;

  // Answers one request: a single line beginning "ok" or "error".
  virtual std::string control(const std::vector<std::string>& args) = 0;
};

}  // namespace bench
