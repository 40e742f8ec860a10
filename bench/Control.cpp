/*
 * Carries text requests over a Unix socket, with both the serving and the asking side here. The
 * accept thread gives each connection its own thread, which cuts the byte stream into lines,
 * splits each into words, calls the answerer and sends back one escaped line. answerRequest takes
 * the station's control lock, so requests from different connections run one at a time. The client
 * joins its words with the quoting that splitRequest undoes, and unescapes the answer with the
 * inverse of escapeAnswer; each pair must change together.
 */
#include "Control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "StandIns.h"
#include "System.h"
#include "Station.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Bounds the bytes kept while a request line still lacks its newline.
constexpr size_t kMaxRequest = 64 * 1024;
constexpr int kAnswerTimeoutSeconds = 60;

// sun_path holds 108 bytes; a deeper root (a test's temporary folder) is
// reached through a descriptor of the socket's folder instead.
struct UnixAddress {
  // The descriptor must stay open until bind or connect has used the /proc/self/fd path, so the
  // object has to outlive that call. Copying is deleted because two owners would close the same
  // descriptor.
  sockaddr_un addr{};
  socklen_t length = 0;
  int folderFd = -1;

  UnixAddress() = default;
  UnixAddress(const UnixAddress&) = delete;
  UnixAddress& operator=(const UnixAddress&) = delete;
  ~UnixAddress() {
    if (folderFd >= 0) ::close(folderFd);
  }
};

int makeAddress(const fs::path& path, UnixAddress* a, std::string* error) {
  a->addr.sun_family = AF_UNIX;
  std::string name = path.string();
  // The comparison is >= because the terminating zero needs a byte too: with 108 bytes of
  // sun_path, a name of 107 characters is the longest that fits directly.
  if (name.size() >= sizeof a->addr.sun_path) {
    a->folderFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (a->folderFd < 0) {
      *error = "cannot open " + path.parent_path().string() + ": " + std::strerror(errno);
      return -1;
    }
    // The kernel resolves this short path through the open folder, so only the socket's own file
    // name still counts towards the limit.
    name = "/proc/self/fd/" + std::to_string(a->folderFd) + "/" + path.filename().string();
    if (name.size() >= sizeof a->addr.sun_path) {
      *error = "socket name too long: " + path.filename().string();
      return -1;
    }
  }
  std::memcpy(a->addr.sun_path, name.c_str(), name.size() + 1);
  a->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return 0;
}

// 0 when connected; otherwise the errno of the failure.
int connectTo(const fs::path& path, int* fdOut, std::string* error) {
  UnixAddress address;
  // Any address failure is reported under this one code, which runControlClient does not take for
  // an absent bench, so it prints the detailed error text instead.
  if (makeAddress(path, &address, error) != 0) return ENAMETOOLONG;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return errno;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    // Saved at once, because building the message and closing the descriptor may change errno, and
    // callers choose their message by the returned value.
    int err = errno;
    *error = "cannot connect to " + path.string() + ": " + std::strerror(err);
    ::close(fd);
    return err;
  }
  *fdOut = fd;
  return 0;
}

// send may take only part of the text, so the loop continues from the bytes already done.
// MSG_NOSIGNAL turns a vanished reader into a false return instead of a SIGPIPE that would end the
// process.
bool sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool needsQuotes(const std::string& word) {
  // An empty word needs its quotes, or it would vanish between the blanks and shift the words
  // after it.
  if (word.empty()) return true;
  for (char c : word)
    if (c == ' ' || c == '\t' || c == '"' || c == '\\' || c == '\n' || c == '\r') return true;
  return false;
}

// The words after the verb. The caller must pass at least one word, since begin() + 1 is not valid
// on an empty vector.
std::vector<std::string> tail(const std::vector<std::string>& words) {
  return std::vector<std::string>(words.begin() + 1, words.end());
}

}  // namespace

// Quotes count only at the start of a word: a"b stays one word with its quote, while "a b"c gives
// the two words a b and c. A missing closing quote lets the word run to the end of the line, and
// "" gives an empty word.
std::vector<std::string> splitRequest(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // A backslash that is the last character of the line has nothing to escape and is kept as
        // it stands.
        if (line[i] == '\\' && i + 1 < line.size()) {
          ++i;
          word += line[i] == 'n' ? '\n' : line[i];
        } else {
          word += line[i];
        }
      }
      ++i;  // the closing quote
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// Keeps a request on one line: a newline inside a word becomes \n, and a carriage return is
// dropped. For example, the words key and a "b" become key "a \"b\"".
std::string joinRequest(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    if (!needsQuotes(word)) {
      line += word;
      continue;
    }
    line += '"';
    for (char c : word) {
      if (c == '"' || c == '\\') {
        line += '\\';
        line += c;
      } else if (c == '\n') {
        line += "\\n";
      } else if (c != '\r') {
        line += c;
      }
    }
    line += '"';
  }
  return line;
}

// Backslashes are doubled so that a backslash followed by n in the answer is not read back as a
// newline.
std::string escapeAnswer(std::string_view answer) {
  std::string out;
  for (char c : answer) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  return out;
}

// One pass from left to right, taking each backslash with the character after it: \\n gives a
// backslash and an n, while \n gives a newline.
std::string unescapeAnswer(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      out += line[i] == 'n' ? '\n' : line[i];
    } else {
      out += line[i];
    }
  }
  return out;
}

ControlChannel::~ControlChannel() { stop(); }

int ControlChannel::start(const fs::path& socketPath, Answerer answerer, std::string* error) {
  int probe = -1;
  std::string ignored;
  // A socket file alone does not prove that a bench is running, as a killed one leaves it behind.
  // Only a successful connection does, so this test must come before the unlink, which would
  // otherwise cut off a live bench.
  if (connectTo(socketPath, &probe, &ignored) == 0) {
    ::close(probe);
    *error = "another bench answers on " + socketPath.string();
    return -1;
  }
  ::unlink(socketPath.c_str());  // left over by a bench that was killed

  UnixAddress address;
  if (makeAddress(socketPath, &address, error) != 0) return -1;
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    *error = "cannot listen on " + socketPath.string() + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return -1;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath.c_str());
    return -1;
  }
  path_ = socketPath;
  answerer_ = std::move(answerer);
  // Cleared before the thread starts, since acceptLoop tests it first; this also lets a stopped
  // channel be started again.
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return 0;
}

void ControlChannel::stop() {
  // listenFd_ doubles as the sign that the channel runs, so a second stop, or the destructor after
  // an explicit stop, does nothing.
  if (listenFd_ < 0) return;
  stopping_ = true;
  uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The thread also sees stopping_ on its next wake-up; nothing else to do.
  }
  // The accept thread is joined first so that no client can be added while the list is being
  // emptied.
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(clientsLock_);
    // shutdown makes a blocked recv return, which ends serve; without it the joins below could
    // wait for a client that stays connected and silent. A request already being answered is
    // finished first.
    for (Client& client : clients_) ::shutdown(client.fd, SHUT_RDWR);
    for (Client& client : clients_) {
      if (client.thread.joinable()) client.thread.join();
      ::close(client.fd);
    }
    clients_.clear();
  }
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  ::unlink(path_.c_str());
}

void ControlChannel::acceptLoop() {
  while (!stopping_) {
    // With no time-out, the thread sleeps until a connection arrives or stop writes to the
    // eventfd, so stopping needs no polling interval.
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(clientsLock_);
    // Connections that have ended are joined here, so a long run of
    // one-shot "ctl" calls leaves no threads behind.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      // The descriptor is closed only after the join, so its number cannot be reused while serve
      // might still touch it.
      it->thread.join();
      ::close(it->fd);
      it = clients_.erase(it);
    }
    // The thread keeps a reference to this entry, which holds because std::list never moves its
    // elements when others are added or erased. The fd is set before the thread that reads it
    // starts.
    Client& client = clients_.emplace_back();
    client.fd = fd;
    client.thread = std::thread([this, &client] {
      serve(client.fd);
      client.done = true;
    });
  }
}

void ControlChannel::serve(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    // One recv may bring several requests or part of one. Complete lines are answered in order,
    // and the rest waits in pending for more bytes.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> words = splitRequest(line);
      // A blank line gets an error answer too, so a client can count on one answer per line; it
      // also keeps answerRequest from calling front() on an empty vector.
      std::string answer = words.empty() ? "error empty request" : answerer_(words);
      if (!sendAll(fd, escapeAnswer(answer) + "\n")) return;
    }
    // Checked after the complete lines are taken out, so many short requests sent together do not
    // add up to the limit.
    if (pending.size() > kMaxRequest) {
      sendAll(fd, "error request too long\n");
      return;
    }
  }
}

// Needs at least one word. The bench's own verbs are tested before the peers, so a peer with the
// same name as one of them could not be reached here.
std::string answerRequest(Station& station, const std::vector<std::string>& words) {
  std::lock_guard<std::mutex> lock(station.controlLock);
  const std::string& verb = words.front();
  std::string answer;
  if (verb == "ping") {
    answer = "ok pong";
  } else if (verb == "fail") {
    answer = failStandIn(station, tail(words));
  } else if (verb == "unfail") {
    answer = unfailStandIn(station, tail(words));
  } else if (verb == "mount-state") {
    answer = mountState(station, tail(words));
  } else if (verb == "board") {
    answer = boardTemperatures(station, tail(words));
  } else if (verb == "system") {
    answer = systemControl(station, tail(words));
  } else if (verb == "key") {
    answer = keyControl(station, tail(words));
  } else if (verb == "peers") {
    answer = "ok";
    for (const auto& p : station.peers) answer += " " + p->name();
  } else if (Peer* peer = station.peer(verb)) {
    answer = peer->control(tail(words));
  } else {
    answer = "error unknown verb " + verb;
  }
  // Joining and escaping again keeps the note on one line even when a word or the answer holds
  // newlines.
  station.note("ctl " + joinRequest(words) + " -> " + escapeAnswer(answer));
  return answer;
}

std::string peerState(Station& station, const std::string& name) {
  // The same non-recursive lock as in answerRequest, so this must not be called from code that
  // already holds it.
  std::lock_guard<std::mutex> lock(station.controlLock);
  Peer* peer = station.peer(name);
  return peer ? peer->control({"state"}) : "error no peer " + name;
}

bool benchRunsOn(const fs::path& root) {
  int fd = -1;
  std::string ignored;
  // Connecting is proof enough; no request is sent, and the bench just sees the connection end.
  if (connectTo(root / "run/bench.sock", &fd, &ignored) != 0) return false;
  ::close(fd);
  return true;
}

int runControlClient(const fs::path& root, const std::vector<std::string>& words) {
  if (words.empty()) {
    std::cerr << "usage: hfamp-bench ctl ROOT VERB [ARGS...]\n";
    return 1;
  }
  fs::path socketPath = root / "run/bench.sock";
  int fd = -1;
  std::string error;
  int err = connectTo(socketPath, &fd, &error);
  if (err != 0) {
    // No socket file, a file nobody listens on, or a path through something that is not a folder:
    // all mean that no bench runs there.
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR)
      std::cerr << "hfamp-bench: no bench runs on " << root.string() << "\n";
    else
      std::cerr << "hfamp-bench: " << error << "\n";
    return 2;
  }
  // The time-out applies to each recv, not to the whole answer; when it expires, recv fails and
  // the client gives up with exit code 1.
  timeval timeout{kAnswerTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!sendAll(fd, joinRequest(words) + "\n")) {
    std::cerr << "hfamp-bench: cannot send to " << socketPath.string() << ": " << std::strerror(errno) << "\n";
    ::close(fd);
    return 2;
  }
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::cerr << "hfamp-bench: no answer from the bench on " << root.string() << "\n";
      ::close(fd);
      return 1;
    }
    line.append(buf, static_cast<size_t>(n));
    size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      break;
    }
  }
  ::close(fd);
  std::string answer = unescapeAnswer(line);
  std::cout << answer << std::endl;
  return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace bench
