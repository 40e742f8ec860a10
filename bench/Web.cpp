#include "Web.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Control.h"
#include "WebFiles.h"
#include "Remote.h"
#include "Screen.h"
#include "TuneTrace.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr auto kEventPace = std::chrono::milliseconds(250);
constexpr size_t kTailBytes = 64 * 1024;
// Lines of commands.log read for its readout, before their repeats fold.
constexpr size_t kCommandsRead = 600;
// A complete tune writes about 60 KiB of trace.
constexpr size_t kTuneTailBytes = 256 * 1024;

// The error list's codes as the panel shows them: name and its two lines.
struct ErrorName {
  const char* name;
  const char* line1;
  const char* line2;
};
// Indexed by error code, so the order matters: code 0 is TEMP1_LATCHED, code 1 HIGH_SWR. A new
// entry belongs at the end, or the codes after it get the wrong names.
const ErrorName kErrors[] = {
    {"TEMP1_LATCHED", "1-High", "temperature"}, {"HIGH_SWR", "HI SWR", "error"},
    {"TEMP1_ALARM", "1-High", "temperature"},   {"PWR_IN", "PWR IN", "error"},
    {"COMM", "Comm", "warn"},                   {"REMOTE_USB", "Remote warn", "Usb"},
    {"AUDIO_MISSING", "Audio", "not found"},    {"ZOL_MODE", "ZOL mode", "not activated"},
    {"ZOL_EXTIO", "ZOL EXTIO", "warning"},      {"AUDIO_READ", "Audio read", "warning"},
    {"AUDIO_WRITE", "Audio write", "warning"},  {"WEBSOCKET", "Web socket", "warning"},
    {"TUNE_TIMEOUT", "Auto Tune", "timeout"},   {"TUNE_SWR", "Auto Tune", "SWR warning"},
    {"TUNE_ABORTED", "Auto Tune", "ZOL aborts"}, {"AMP_FAULT", "Error", "---"},
    {"MICRO_RESET", "Micro Reset", "warning"},  {"CMD_UNAVAILABLE", "CMD not", "available"},
    {"TUNE_MAX_SWR", "Auto Tune", "Max SWR"},   {"BAND_STANDBY", "Band warn", "StdBy"},
    {"REMOTE_CAT", "Remote warn", "Cat"},       {"TEMP2_LATCHED", "2-High", "temperature"},
    {"TEMP2_ALARM", "2-High", "temperature"},   {"TEMP1_WARN", "2-Warning", "temperature"},
    {"TEMP2_WARN", "2-Warning", "temperature"}, {"SERIAL_OPEN", "Error Open", "port"},
    {"SOCKET_CLOSE", "Error", "Soket Close"},
};
constexpr int kErrorCount = static_cast<int>(sizeof kErrors / sizeof kErrors[0]);

// Escapes line ends too, which the event stream relies on: its payload has to stay on one "data:"
// line.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes above 0x7F would be negative and fall under the
  // c < 0x20 test below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes above 0x7F pass: the logs are UTF-8 ("°C"), as the page reads them.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The last lines of a file (at most count, from its last kTailBytes).
std::vector<std::string> tailLines(const fs::path& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // A file of 100000 bytes is read from 34464, most likely in the middle of a line; a shorter one
  // from its start, with no line dropped.
  std::streamoff from = size > static_cast<std::streamoff>(kTailBytes) ? size - kTailBytes : 0;
  in.seekg(from);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::istringstream split(text);
  std::string line;
  bool first = from > 0;  // a partial first line is dropped
  while (std::getline(split, line)) {
    if (first) {
      first = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

// The last count lines, a run of equal lines as one with its count
// ("my_temp  ×12"): one command a second would flood the readout.
std::vector<std::string> foldRepeats(const std::vector<std::string>& lines, size_t count) {
  std::vector<std::string> folded;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i + 1;
    while (j < lines.size() && lines[j] == lines[i]) j++;
    folded.push_back(j - i > 1 ? lines[i] + "  \u00d7" + std::to_string(j - i) : lines[i]);
    i = j;
  }
  if (folded.size() > count) folded.erase(folded.begin(), folded.end() - static_cast<std::ptrdiff_t>(count));
  return folded;
}

// A log line as the page can show it: control bytes (a NUL, a raw status
// byte) as \xNN, which would otherwise show as a box or cut the line;
// UTF-8 ("°C") passes.
std::string shownLine(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string jsonLines(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); i++) out += (i ? "," : "") + jsonString(shownLine(lines[i]));
  return out + "]";
}

// True when an Accept-Encoding value takes gzip (not with q=0).
bool acceptsGzip(const std::string& value) {
  std::istringstream items(value);
  std::string item;
  while (std::getline(items, item, ',')) {
    size_t semi = item.find(';');
    std::string coding = item.substr(0, semi), weight = semi == std::string::npos ? "" : item.substr(semi + 1);
    auto trim = [](std::string& t) {
      t.erase(0, t.find_first_not_of(" \t"));
      t.erase(t.find_last_not_of(" \t") + 1);
    };
    trim(coding);
    trim(weight);
    for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool refused = weight.size() > 2 && weight.compare(0, 2, "q=") == 0 &&
                   weight.find_first_not_of("0.", 2) == std::string::npos && weight[2] == '0';
    if ((coding == "gzip" || coding == "x-gzip" || coding == "*") && !refused) return true;
  }
  return false;
}

// Bytes sent as they are: with a length known in advance the server does
// not compress them again.
void servePrepared(httplib::Response& res, std::string_view bytes, const char* type, const char* encoding) {
  if (encoding) res.set_header("Content-Encoding", encoding);
  res.set_content_provider(bytes.size(), type, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(bytes.data() + offset, length);
  });
}

void exclusivePort(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

std::string WebPanel::peerState(const std::string& peer) {
  if (readState_) return readState_(peer);
  return answer_ ? answer_({peer, "state"}) : "";
}

int parseWebAddress(const std::string& value, int* port, std::string* error) {
  std::string p = value;
  size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    std::string host = value.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") {
      *error = "the web panel listens on 127.0.0.1 only, not on " + host;
      return -1;
    }
    p = value.substr(colon + 1);
  }
  char* end = nullptr;
  long n = std::strtol(p.c_str(), &end, 10);
  // *end catches trailing text such as "80x"; a number too large for long comes back from strtol
  // as its limit and fails the range test.
  if (p.empty() || *end != '\0' || n < 0 || n > 65535) {
    *error = "--web needs a port (0..65535), not \"" + value + "\"";
    return -1;
  }
  *port = static_cast<int>(n);
  return 0;
}

WebPanel::WebPanel() = default;

WebPanel::~WebPanel() { stop(); }

// Brings errors_ up to date by replaying the trace lines added since the last call. errorsRead_ is
// the offset just past the last whole line consumed, so each line is applied once, whichever
// request gets here first.
void WebPanel::followErrors() {
  std::lock_guard<std::mutex> lock(errorsLock_);
  fs::path path = root_ / "var/log/hfamp.stderr";
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) return;
  if (size < errorsRead_) {  // a new run of the controller
    errorsRead_ = 0;
    errors_.clear();
  }
  if (size == errorsRead_) return;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(errorsRead_));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only whole lines; the rest is read next time.
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return;
  // With "abc\nde" unread, end is 3 and the offset moves by 4; "de" is read again once its line is
  // complete.
  errorsRead_ += end + 1;
  std::istringstream split(text.substr(0, end + 1));
  std::string line;
  while (std::getline(split, line)) {
    int n = 0, code = 0;
    auto erase = [&](int c) {
      for (auto it = errors_.begin(); it != errors_.end(); ++it)
        if (*it == c) {
          errors_.erase(it);
          return;
        }
    };
    if (std::sscanf(line.c_str(), "Add: N: %d err:%d", &n, &code) == 2) {
      // Removing the code before adding it keeps it in the list once and moves it to the back:
      // adding 1, 4, 1 gives 4, 1. stateJson takes the back as the latest error.
      erase(code);
      errors_.push_back(code);
    } else if (std::sscanf(line.c_str(), "Del ERROR: N: %d err:%d", &n, &code) == 2 ||
               std::sscanf(line.c_str(), "Del temp err: %d", &code) == 1) {
      erase(code);
    }
  }
}

// The last tune of the trace; a tune's lines fit in the tail read.
std::string WebPanel::tuneJson() {
  std::ifstream in(root_ / "var/log/hfamp.stderr", std::ios::binary | std::ios::ate);
  // Without a trace file the default TraceTune reports that no tune is running.
  if (!in) return traceTuneJson(TraceTune{});
  std::streamoff size = in.tellg();
  std::streamoff from = size > static_cast<std::streamoff>(kTuneTailBytes) ? size - kTuneTailBytes : 0;
  in.seekg(from);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return traceTuneJson(lastTraceTune(text));
}

std::string WebPanel::stateJson() {
  followErrors();
  std::string errors = "[";
  int latest = -1;
  {
    std::lock_guard<std::mutex> lock(errorsLock_);
    for (size_t i = 0; i < errors_.size(); i++) {
      int c = errors_[i];
      const ErrorName* e = c >= 0 && c < kErrorCount ? &kErrors[c] : nullptr;
      errors += std::string(i ? "," : "") + "{\"code\":" + std::to_string(c) + ",\"name\":" +
                jsonString(e ? e->name : "?") + ",\"text\":" +
                jsonString(e ? std::string(e->line1) + " " + e->line2 : "") + "}";
    }
    if (!errors_.empty()) latest = errors_.back();
  }
  errors += "]";
  std::string amp = peerState("amp");
  std::vector<std::string> board = tailLines(root_ / "var/bench/board_temp", 1);  // what my_temp prints
  return "{\"errors\":" + errors + ",\"statusError\":" +
         jsonString(latest < 0 ? "0" : "code " + std::to_string(latest) + " (byte " + std::to_string(latest + 1) + ")") +
         ",\"amp\":" + jsonString(amp) + ",\"trx\":" + jsonString(peerState("trx")) +
         ",\"trx817\":" + jsonString(peerState("trx817")) +
         ",\"board\":" + jsonString(board.empty() ? "" : board.front()) +
         ",\"wire\":" + jsonLines(tailLines(root_ / "var/log/amp-wire.log", 14)) +
         ",\"console\":" + jsonLines(tailLines(root_ / "var/log/hfamp.stderr", 24)) +
         ",\"commands\":" + jsonLines(foldRepeats(tailLines(root_ / "var/log/commands.log", kCommandsRead), 10)) +
         ",\"tune\":" + tuneJson() + "}";
}

int WebPanel::start(const fs::path& root, int port, Answerer answer, std::string* error) {
  root_ = root;
  answer_ = std::move(answer);
  server_ = std::make_unique<httplib::Server>();
  httplib::Server& s = *server_;

  s.Get("/screen.png", [this](const httplib::Request&, httplib::Response& res) {
    std::string png, err;
    // Level 1: a frame in a few milliseconds, for ten or more a second.
    if (encodeScreen(root_, &png, 1, &err) != 0) {
      res.status = 503;
      res.set_content(err, "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(png, "image/png");
  });
  s.Post("/ctl", [this](const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> words = splitRequest(req.body);
    std::string answer = words.empty() ? "error empty request" : answer_(words);
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer, "text/plain; charset=utf-8");
  });
  s.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(stateJson(), "application/json");
  });
  s.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
      if (stopping_) return false;
      std::string event = "data: " + stateJson() + "\n\n";
      if (!sink.write(event.data(), event.size())) return false;
      for (auto waited = std::chrono::milliseconds(0); waited < kEventPace && !stopping_;
           waited += std::chrono::milliseconds(25))
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      return !stopping_.load();
    });
  });

  // The page's own files, each by its exact name ("/" is index.html).
  s.Get(R"(/([A-Za-z0-9._-]*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    const WebFiles::File* file = WebFiles::find(name.empty() ? "index.html" : name);
    if (file == nullptr) {
      res.status = 404;
      res.set_content("Not Found\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Vary", "Accept-Encoding");
    if (acceptsGzip(req.get_header_value("Accept-Encoding"))) {
      servePrepared(res, file->gzipped, file->type, "gzip");
    } else {
      servePrepared(res, file->bytes, file->type, nullptr);
    }
  });

  // Not the library's SO_REUSEPORT: with it a second bench could bind the
  // same port and take a share of this one's requests, showing and driving
  // the wrong station. SO_REUSEADDR only lets a port in TIME_WAIT be taken.
  s.set_socket_options(exclusivePort);
  if (port == 0) {
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ < 0) {
      *error = "the web panel cannot listen on 127.0.0.1";
      return -1;
    }
  } else {
    if (!s.bind_to_port("127.0.0.1", port)) {
      std::string why = "the server would not bind it";
      tcpPortFree("127.0.0.1", port, &why);
      *error = "the web panel cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why;
      return -1;
    }
    port_ = port;
  }
  served_ = false;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    served_ = true;
  });
  return 0;
}

void WebPanel::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    // The server's stop() does nothing until its thread has begun to
    // listen, and a stop that comes first would leave it in accept() for
    // ever: so it is repeated until the thread is out.
    while (!served_) {
      server_->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
  }
  server_.reset();
}

}  // namespace bench
