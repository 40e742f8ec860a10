// The control channel of a running bench: a Unix socket at ROOT/run/bench.sock
// taking one request line and giving one answer line, any number of times per
// connection. A request is words separated by blanks; a word holding blanks,
// quotes or backslashes is written in double quotes with \" and \\ inside.
// An answer begins with "ok" or "error"; newlines inside it travel as \n and
// backslashes as \\.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

struct Station;

using Answerer = std::function<std::string(const std::vector<std::string>& words)>;

class ControlChannel {
 public:
  ControlChannel() = default;
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;
  ~ControlChannel();

  // Binds the socket (refusing when another bench answers on it) and starts
  // the accepting thread. 0, or -1 with *error set.
  int start(const std::filesystem::path& socketPath, Answerer answerer, std::string* error);

  // Closes every connection, joins the threads and removes the socket.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd);

  std::filesystem::path path_;
  Answerer answerer_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread acceptThread_;
  std::mutex clientsLock_;
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Client> clients_;
  std::atomic<bool> stopping_{false};
};

// The bench's own verbs, then the peers by name.
std::string answerRequest(Station& station, const std::vector<std::string>& words);

// A peer's "state" for a readout polled several times a second: answered
// as a request is, but not noted in bench.log.
std::string peerState(Station& station, const std::string& peer);

// "hfamp-bench ctl ROOT WORDS...": prints the answer; the exit code is 0 for
// an "ok" answer, 1 for any other, 2 when no bench answers on that root.
int runControlClient(const std::filesystem::path& root, const std::vector<std::string>& words);

// True when a bench answers on that root's control channel.
bool benchRunsOn(const std::filesystem::path& root);

std::vector<std::string> splitRequest(std::string_view line);
std::string joinRequest(const std::vector<std::string>& words);
std::string escapeAnswer(std::string_view answer);
std::string unescapeAnswer(std::string_view line);

}  // namespace bench
