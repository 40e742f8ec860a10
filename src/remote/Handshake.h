// The upgrade request and its answer, as pure functions over the request
// lines, so that the server's thread only reads, logs and writes.
//
// Two ways to complete a request. The legacy client's: seven counted
// header prefixes and the blank line (a repeated prefix counts again, so
// the answer may go out before the blank line). A standard client's (any
// RFC 6455 library or browser): at the blank line, GET, an Upgrade header
// with the token websocket, a Connection header whose tokens include
// Upgrade, a key and version 13, header names and tokens in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr int REQUEST_HEADER_COUNT = 7;
extern const char* const requestHeader[REQUEST_HEADER_COUNT];
extern const char* const keyHeader;

// Lines longer than this are skipped whole; the key keeps at most
// KEY_MAX characters.
inline constexpr size_t HEADER_LINE_MAX = 1023;
inline constexpr size_t KEY_MAX = 99;

struct HandshakeState {
  int counter = 0;     // the legacy count: prefixes and blank lines
  std::string key;     // the client's key, as the answer uses it
  bool get = false;    // the standard client's conditions
  bool upgradeWebsocket = false;
  bool connectionUpgrade = false;
  bool version13 = false;
  bool protocolAsked = false;  // a Sec-WebSocket-Protocol header came
  bool complete = false;
  bool standard = false;  // completed by the standard conditions
  // A plain GET (no upgrade asked for) ended by its blank line: a browser
  // asking for the console page; path is what it asked for.
  bool plainGet = false;
  std::string path;
  bool acceptGzip = false;  // its Accept-Encoding takes gzip
};

// What one line did, for the server's log lines.
struct LineResult {
  int prefix = -1;          // index into requestHeader, or -1
  bool keyCaught = false;   // the line held the key
  std::string rawKey;       // the rest of the key line before trimming
  bool blank = false;       // counted as the blank line
};

// Takes one complete line (with its "\n", at most HEADER_LINE_MAX
// characters). Sets state.complete when the request is done: by the legacy
// count, by the standard conditions, or at the blank line of a GET that
// asks for no upgrade (plainGet).
LineResult handshakeLine(HandshakeState& state, std::string_view line);

// base64(SHA-1(key + the RFC 6455 GUID)) over the whole 20-byte digest.
std::string acceptValue(const std::string& key);

// The answer's lines in order. The protocol line names "chat"; it closes
// the answer, and is left out only when a standard request asked for no
// protocol (a browser fails the connection on a protocol it did not ask
// for).
std::vector<std::string> handshakeResponse(const HandshakeState& state);

// Splits the request into lines as the server reads them: a line longer
// than HEADER_LINE_MAX (with its "\n") is skipped whole, none of it read
// as a further line.
struct HeaderLineSplitter {
  std::string line;
  bool overlong = false;
  // Takes one byte; true when line holds a whole line (ending "\n").
  bool push(char c);
};

// The answer to a plain GET: the console's page for "/", one of its files
// for "/NAME" (gzip'd when the request takes gzip), "404 Not Found" for
// any other path; each closes the connection.
std::string plainGetResponse(const HandshakeState& state);

// True when an Accept-Encoding value takes gzip (not with q=0).
bool acceptsGzip(std::string_view value);

// Fuzzing entry: the whole request as bytes, split into lines as the
// server reads them. Returns 1 when the request completed.
int handshakeFeed(const unsigned char* data, size_t size, HandshakeState& state);
