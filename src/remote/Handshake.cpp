/*
 * Turns the lines of an HTTP request into a HandshakeState, then builds the reply from that state.
 * handshakeLine() takes the lines in the order they arrive and scores each by two readings at
 * once, a counted list of exact prefixes and a looser parse of names and tokens, until one of them
 * sets complete. After that the state decides the reply: plainGetResponse() serves a console file
 * when plainGet is set, and handshakeResponse() accepts the upgrade using the stored key.
 * HeaderLineSplitter cuts raw bytes into the lines that handshakeLine() expects, and
 * handshakeFeed() joins the two.
 */
#include "remote/Handshake.h"

#include <openssl/sha.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "ConsoleFiles.h"

// LineResult::prefix is an index into this table, so the order matters to whoever reads it.
// Matching is by exact case and spacing: "Connection: Upgrade" scores nothing here, though
// standardHeader() accepts it.
const char* const requestHeader[REQUEST_HEADER_COUNT] = {
    "GET ",
    "Host: ",
    "Sec-WebSocket-Version: ",
    "Sec-WebSocket-Protocol: ",
    "Sec-WebSocket-Key: ",
    "Connection: keep-alive, Upgrade",
    "Upgrade: websocket",
};
const char* const keyHeader = "Sec-WebSocket-Key: ";

namespace {

// Fixed by RFC 6455: the client makes the same hash with it, so a changed character would make the
// client refuse the answer.
const char* const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// substr() clamps to the length of s, so a line shorter than the prefix just compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower() on a negative char is undefined, and request bytes may be
  // above 0x7F.
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The line end counts as trailing space, because handshakeLine() hands over lines with their
// "\r\n" still on.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// True when the comma-separated list holds token (any case).
bool hasToken(std::string_view list, std::string_view token) {
  // For "keep-alive, Upgrade" the first pass compares "keep-alive"; the second starts after the
  // comma and compares "Upgrade" with its leading space trimmed. Whole items are compared, so
  // "Upgrades" does not match.
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    if (equalNoCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The standard client's view of one header line.
void standardHeader(HandshakeState& st, std::string_view line) {
  // Method and path come from the request line, which has no header name; "GET /a HTTP/1.1" gives
  // "/a".
  if (startsWith(line, "GET ")) {
    st.get = true;
    std::string_view target = line.substr(4);
    st.path = std::string(target.substr(0, target.find_first_of(" \r\n")));
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (equalNoCase(name, "Upgrade")) {
    // Only ever set, never cleared, so a second Upgrade header without the token does not undo the
    // first. The version below is different: its last header wins.
    if (hasToken(value, "websocket")) st.upgradeWebsocket = true;
  } else if (equalNoCase(name, "Connection")) {
    if (hasToken(value, "Upgrade")) st.connectionUpgrade = true;
  } else if (equalNoCase(name, "Sec-WebSocket-Version")) {
    st.version13 = value == "13";
  } else if (equalNoCase(name, "Sec-WebSocket-Protocol")) {
    st.protocolAsked = true;
  } else if (equalNoCase(name, "Accept-Encoding")) {
    st.acceptGzip = acceptsGzip(value);
  } else if (equalNoCase(name, "Sec-WebSocket-Key") && !startsWith(line, keyHeader)) {
    st.key = std::string(value.substr(0, KEY_MAX));
  }
}

}  // namespace

LineResult handshakeLine(HandshakeState& st, std::string_view line) {
  LineResult r;
  // Lines after completion change nothing and give an empty result, so the state the answer is
  // built from stays fixed.
  if (st.complete) return r;
  for (int i = 0; i < REQUEST_HEADER_COUNT; i++) {
    if (startsWith(line, requestHeader[i])) {
      st.counter++;
      r.prefix = i;
      break;
    }
  }
  if (startsWith(line, keyHeader)) {
    std::string_view rest = line.substr(std::string_view(keyHeader).size());
    // The raw text is kept for the caller, while the stored key loses its line end: a "\r\n" left
    // in would be hashed by acceptValue() and give a wrong answer.
    r.keyCaught = true;
    r.rawKey = std::string(rest.substr(0, KEY_MAX));
    std::string key = r.rawKey;
    // "\r\n" goes: a trailing CR or LF, twice.
    for (int i = 0; i < 2; i++)
      if (!key.empty() && (key.back() == '\r' || key.back() == '\n')) key.pop_back();
    st.key = key;
  }
  standardHeader(st, line);
  // Length is the test, so both "\r\n" and a bare "\n" count.
  if (line.size() <= 2) {
    st.counter++;
    r.blank = true;
  }
  // Seven prefixes bring the counter to 7 and the blank line to 8, which is above
  // REQUEST_HEADER_COUNT. This test comes first, so a request that meets both sets of conditions
  // leaves standard false and gets the protocol line regardless.
  if (st.counter > REQUEST_HEADER_COUNT) {
    st.complete = true;
  } else if ((line == "\r\n" || line == "\n") && st.get && st.upgradeWebsocket && st.connectionUpgrade &&
             st.version13 && !st.key.empty()) {
    st.complete = true;
    st.standard = true;
  } else if ((line == "\r\n" || line == "\n") && st.get && !st.upgradeWebsocket) {
    // A GET that did ask for websocket but lacks another condition, such as the key, is not
    // completed by its blank line.
    st.complete = true;
    st.plainGet = true;
  }
  return r;
}

bool acceptsGzip(std::string_view list) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    size_t semi = item.find(';');
    std::string_view coding = trim(item.substr(0, semi));
    // A coding without a q parameter is accepted. "gzip;q=0.5" is too, since the 5 is neither a
    // zero nor a dot, while "gzip;q=0.0" is refused and the search goes on to the next item.
    bool refused = false;
    if (semi != std::string_view::npos) {
      // "q=0", "q=0.0", "q=0.000": that coding is not acceptable.
      std::string_view q = trim(item.substr(semi + 1));
      if (q.size() >= 3 && (q[0] == 'q' || q[0] == 'Q') && q[1] == '=') {
        q.remove_prefix(2);
        refused = q.find_first_not_of("0.") == std::string_view::npos && !q.empty() && q[0] == '0';
      }
    }
    if ((equalNoCase(coding, "gzip") || equalNoCase(coding, "x-gzip") || coding == "*") && !refused) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

namespace {

// extra is empty or whole header lines, each with its own "\r\n", as it is placed straight before
// Cache-Control. The length comes from the view, so a gzip body with zero bytes is counted and
// sent in full.
std::string answer(const char* status, const char* type, std::string_view body, const char* extra) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace

std::string plainGetResponse(const HandshakeState& st) {
  // Only the console's own files, each by its exact name: no other path of
  // the station is served.
  std::string path = st.path.substr(0, st.path.find('?'));
  const ConsoleFiles::File* file = nullptr;
  if (path == "/") {
    file = ConsoleFiles::find("index.html");
  } else if (path.size() > 1 && path[0] == '/') {
    file = ConsoleFiles::find(std::string_view(path).substr(1));
  }
  if (file == nullptr) return answer("404 Not Found", "text/plain", "Not Found\n", "");
  // The same for everyone: nothing of the station is in a file (its facts
  // come after the password, as frames).
  std::string_view bytes = file->bytes;
  if (st.acceptGzip)
    return answer("200 OK", file->type, file->gzipped, "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n");
  return answer("200 OK", file->type, bytes, "Vary: Accept-Encoding\r\n");
}

namespace {

// Base64 (RFC 4648, with padding) of bytes.
std::string base64(const unsigned char* bytes, size_t n) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Room for the padded result: 20 bytes give (20 + 2) / 3 * 4 = 28 characters.
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    const size_t left = n - i;
    // Up to three bytes are packed into 24 bits, with missing ones as zero, and read out six bits
    // at a time. With two bytes left, the last group is three letters and one "=".
    const uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                       (left > 2 ? bytes[i + 2] : 0);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += left > 1 ? ALPHABET[(v >> 6) & 63] : '=';
    out += left > 2 ? ALPHABET[v & 63] : '=';
  }
  return out;
}

}  // namespace

std::string acceptValue(const std::string& key) {
  std::string text = key + GUID;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Encoded over its length, not as a string: a digest may hold a zero byte.
  return base64(digest, sizeof digest);
}

std::vector<std::string> handshakeResponse(const HandshakeState& st) {
  std::vector<std::string> lines = {"HTTP/1.1 101 Switching Protocols\r\n", "Upgrade: websocket\r\n",
                                    "Connection: Upgrade\r\n"};
  // The blank line that ends the answer rides on whichever line comes last: the accept line gets
  // the extra "\r\n" when there is no protocol line after it.
  bool protocol = !st.standard || st.protocolAsked;
  std::string accept = "Sec-WebSocket-Accept: " + acceptValue(st.key) + "\r\n";
  if (!protocol) accept += "\r\n";
  lines.push_back(accept);
  if (protocol) lines.push_back("Sec-WebSocket-Protocol: chat\r\n\r\n");
  return lines;
}

bool HeaderLineSplitter::push(char c) {
  if (c == '\n' && overlong) {
    overlong = false;
    line.clear();
    return false;
  }
  // A finished line stays in place until the next byte arrives, so the caller must use it before
  // pushing again.
  if (!overlong && line.size() > 0 && line.back() == '\n') line.clear();
  if (overlong) return false;
  line.push_back(c);
  if (line.size() > HEADER_LINE_MAX) {
    overlong = true;
    line.clear();
    return false;
  }
  return c == '\n';
}

// Reading stops at the byte that completes the request. The splitter lives for this call only, so
// a last line without its "\n" is never handed on, nor carried over to a later call.
int handshakeFeed(const unsigned char* data, size_t size, HandshakeState& st) {
  HeaderLineSplitter split;
  for (size_t i = 0; i < size && !st.complete; i++)
    if (split.push(static_cast<char>(data[i]))) handshakeLine(st, split.line);
  return st.complete ? 1 : 0;
}
