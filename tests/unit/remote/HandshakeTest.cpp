/*
 * Checks how the bytes of an HTTP request become a HandshakeState and how the answers are built
 * from that state. Most tests push a whole request through feed, then read the flags and the key,
 * or pass the filled state on to handshakeResponse for an upgrade or plainGetResponse for a page
 * or file. An upgrade request completes in one of two ways: by a running count of known header
 * lines, or by meeting the standard WebSocket conditions. The line counter, the accept value and
 * the Accept-Encoding rule are also called directly, with no request around them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/Handshake.h"

namespace {

// Seven known lines and the blank one bring the legacy count to 8, where it completes. The lines
// would meet the standard conditions too, yet the tests expect standard to stay false, so the
// exact text and number of lines matter here.
const char* const LEGACY =
    "GET / HTTP/1.1\r\n"
    "Host: station:6666\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: chat\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Connection: keep-alive, Upgrade\r\n"
    "Upgrade: websocket\r\n"
    "\r\n";

// Each call starts from a fresh state, so no count or key carries over between table rows. The
// length comes from size(), not from a terminator, so a NUL inside a request reaches the parser.
HandshakeState feed(const std::string& request) {
  HandshakeState st;
  handshakeFeed(reinterpret_cast<const unsigned char*>(request.data()), request.size(), st);
  return st;
}

// Nothing is put between the pieces because each carries its own line end; the result is the byte
// stream a client would read.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}

}  // namespace

// The two long rows sit on either side of the line limit. "X-Pad: " is 7 characters, so 1016 more
// fill 1023 and the hidden "Connection: Upgrade" would start right at the cut. In the other, 21
// characters, 1000 of filler and the line end's 2 make exactly 1023, so the Upgrade token still
// counts.
TEST(Handshake, RequestsCompleteByTheLegacyCountOrTheStandardConditions) {
  struct Case {
    const char* what;
    std::string request;
    // Complete without standard means the legacy count got there first; standard is never expected
    // without complete.
    bool complete, standard;
    // The key is expected even where the request is refused, since it is caught as its line passes
    // and not on completion.
    std::string key;
  } cases[] = {
      {"the legacy client", LEGACY, true, false, "dGhlIHNhbXBsZSBub25jZQ=="},
      {"a browser: Connection: Upgrade, no protocol, other order",
       "GET /x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: h\r\n"
       "Sec-WebSocket-Key: abc==\r\nSec-WebSocket-Version: 13\r\nUser-Agent: t\r\n\r\n",
       true, true, "abc=="},
      {"names and tokens in any case, a token list",
       "GET / HTTP/1.1\r\nupgrade: WebSocket\r\nconnection: keep-alive,  UPGRADE\r\n"
       "sec-websocket-key:   k1  \r\nSEC-WEBSOCKET-VERSION: 13\r\n\r\n",
       true, true, "k1"},
      {"version 12 is not ours",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 12\r\n\r\n",
       false, false, "k"},
      {"no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
       false, false, ""},
      {"Connection without the Upgrade token",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
       "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n\r\n",
       false, false, "k"},
      {"not GET",
       "POST / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n\r\n",
       false, false, "k"},
      // Six prefixes and the blank line count 7: the legacy way is not
      // complete, and without a version nor is the standard way.
      {"legacy headers but \"Connection: Upgrade\" and no version",
       "GET / HTTP/1.1\r\nHost: h\r\nSec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: k\r\n"
       "Connection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
       false, false, "k"},
      // A repeated prefix counts again: complete before any blank line.
      {"a repeated prefixed header",
       "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nHost: c\r\nHost: d\r\nHost: e\r\nHost: f\r\nHost: g\r\n", true,
       false, ""},
      // The tail of an overlong line is not read as a line of its own.
      {"an overlong line hiding a header",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\nX-Pad: " +
           std::string(1023 - 7, 'a') + "Connection: Upgrade\r\n\r\n",
       false, false, "k"},
      {"a header line of exactly 1023 characters is read",
       "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n"
       "Connection: Upgrade, " +
           std::string(1023 - 21 - 2, 'z') + "\r\n\r\n",
       true, true, "k"},
  };
  for (const Case& c : cases) {
    HandshakeState st = feed(c.request);
    EXPECT_EQ(st.complete, c.complete) << c.what;
    EXPECT_EQ(st.standard, c.standard) << c.what;
    EXPECT_EQ(st.key, c.key) << c.what;
  }
}

// One state runs through all the steps, so their order matters and each expected count builds on
// the one before.
TEST(Handshake, LegacyCountingOfPrefixesKeyAndBlankLine) {
  HandshakeState st;
  struct Step {
    const char* line;
    // Index of the known prefix the line starts with, or -1 for none. A line with -1 leaves the
    // count alone unless it passes as blank.
    int prefix;
    bool key, blank;
    int counter;
  } steps[] = {
      {"GET / HTTP/1.1\r\n", 0, false, false, 1},
      {"Accept: */*\r\n", -1, false, false, 1},
      {"Sec-WebSocket-Key: abc\r\n", 4, true, false, 2},
      {"Upgrade: websocket\r\n", 6, false, false, 3},
      {"x\n", -1, false, true, 4},  // at most 2 characters counts as the blank line
      {"\r\n", -1, false, true, 5},
  };
  for (const Step& s : steps) {
    LineResult r = handshakeLine(st, s.line);
    EXPECT_EQ(r.prefix, s.prefix) << s.line;
    EXPECT_EQ(r.keyCaught, s.key) << s.line;
    EXPECT_EQ(r.blank, s.blank) << s.line;
    EXPECT_EQ(st.counter, s.counter) << s.line;
  }
  // Three prefixed lines and two blank ones make 5, short of the 8 that the legacy way needs.
  EXPECT_FALSE(st.complete);
  EXPECT_EQ(st.key, "abc");
  // A later key replaces the earlier one. The raw form keeps the line end, while the stored key,
  // the one the accept value is made from, must be without it.
  LineResult r = handshakeLine(st, "Sec-WebSocket-Key: raw\r\n");
  EXPECT_EQ(r.rawKey, "raw\r\n");
  EXPECT_EQ(st.key, "raw");
}

// The value is the Base64 of a 20-byte SHA-1 digest, hence 28 characters ending in one "=". Keys
// such as "key1" show that the form of the key is not checked here.
TEST(Handshake, AcceptValueOverTheWholeDigest) {
  // The example of RFC 6455, and a key whose digest begins with a zero
  // byte (a text copy of the digest would be empty).
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(acceptValue("key0451"), "AHET+72hZRDbDrrInhWEMRN7Ud4=");
  // More digests, their encodings taken from another implementation (Python's).
  const struct {
    const char* key;
    const char* accept;
  } cases[] = {
      {"x3JJHMbDL1EzLkh9GBhXDw==", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
      {"AQIDBAUGBwgJCgsMDQ4PEC==", "OfS0wDaT5NoxF2gqm7Zj2YtetzM="},
      {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
      {"+/+/+/+/+/+/+/+/+/+/+w==", "M0DUs3om0SqzerhOhYSMM7WQuBQ="},
      {"zzzzzzzzzzzzzzzzzzzzzz==", "kIBRZdExWWO45oxXMzy1FGq6sM0="},
      {"key1", "21ZWQkgAjfuOA//wr4Oq/ffIMds="},
      {"key2", "9MVNlFIO/lUiS+1BpCH1p6Sdelg="},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptValue(c.key), c.accept) << c.key;
}

TEST(Handshake, ResponseNamesTheProtocolUnlessAStandardRequestAskedForNone) {
  std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  // Left without its blank line so that a row can add a header before ending the request. Even
  // with the protocol header and the blank line it has only seven lines, below the legacy count of
  // 8, so it can complete only the standard way.
  std::string base =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  struct Case {
    const char* what;
    std::string request, response;
  } cases[] = {
      {"legacy", LEGACY, head + accept + "Sec-WebSocket-Protocol: chat\r\n\r\n"},
      {"standard without a protocol", base + "\r\n", head + accept + "\r\n"},
      {"standard asking for chat", base + "sec-websocket-protocol: chat\r\n\r\n",
       head + accept + "Sec-WebSocket-Protocol: chat\r\n\r\n"},
  };
  for (const Case& c : cases) {
    HandshakeState st = feed(c.request);
    // Stops the test here, as a response built from an unfinished request would say nothing about
    // the protocol line.
    ASSERT_TRUE(st.complete) << c.what;
    EXPECT_EQ(joined(handshakeResponse(st)), c.response) << c.what;
  }
  // The legacy answer goes out as five lines, each written and logged.
  EXPECT_EQ(handshakeResponse(feed(LEGACY)).size(), 5u);
}

TEST(Handshake, BytesAfterCompletionAreLeftAlone) {
  HandshakeState st;
  // The extra header comes in the same buffer as the request. Were it read, its Host prefix would
  // raise the count from 8 to 9.
  std::string request = std::string(LEGACY) + "Host: again\r\n";
  handshakeFeed(reinterpret_cast<const unsigned char*>(request.data()), request.size(), st);
  EXPECT_TRUE(st.complete);
  EXPECT_EQ(st.counter, 8);
}

// A browser's GET: the console's files by their exact names, each with its
// type, gzip'd only when the request takes gzip; the page with the facts
// in place of its mark; nothing else of the station.
TEST(Handshake, PlainGetServesTheConsolesFilesByName) {
  struct Case {
    const char* what;
    // A std::string, not a char pointer, so that the row with a NUL keeps all 11 of its
    // characters: 9 of name, the NUL and the x.
    std::string path, encoding;
    const char* status;
    const char* type;
    bool gzip;
  } cases[] = {
      {"the page, gzip taken", "/", "gzip, deflate, br", "200 OK", "text/html; charset=utf-8", true},
      {"the page, a query", "/?x=1", "", "200 OK", "text/html; charset=utf-8", false},
      {"the page by its name", "/index.html", "", "200 OK", "text/html; charset=utf-8", false},
      {"a module, gzip taken", "/main.mjs", "gzip, deflate, br", "200 OK", "text/javascript; charset=utf-8", true},
      {"a module, gzip refused", "/frames.mjs", "gzip;q=0, br", "200 OK", "text/javascript; charset=utf-8", false},
      {"a module, any coding", "/frames.mjs", "*", "200 OK", "text/javascript; charset=utf-8", true},
      {"the style, no Accept-Encoding", "/console.css", "", "200 OK", "text/css; charset=utf-8", false},
      {"unknown name", "/secret.txt", "gzip", "404 Not Found", "text/plain", false},
      {"a folder before a name", "/x/main.mjs", "gzip", "404 Not Found", "text/plain", false},
      {"a climb out", "/../main.mjs", "gzip", "404 Not Found", "text/plain", false},
      {"two slashes", "//main.mjs", "gzip", "404 Not Found", "text/plain", false},
      {"an escaped name", "/main%2emjs", "gzip", "404 Not Found", "text/plain", false},
      {"a name with a NUL after it", std::string("/main.mjs\0x", 11), "gzip", "404 Not Found", "text/plain", false},
  };
  for (const Case& c : cases) {
    // An empty encoding leaves the header out altogether instead of sending it with no value.
    HandshakeState st = feed("GET " + c.path + " HTTP/1.1\r\nHost: h\r\n" +
                             (c.encoding.empty() ? "" : "Accept-Encoding: " + c.encoding + "\r\n") + "\r\n");
    ASSERT_TRUE(st.plainGet) << c.what;
    std::string answer = plainGetResponse(st);
    size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.what;
    // The header part keeps the line end of its last field, so the searches below, which want one
    // on both sides of a field, also match the last one. The body starts after all four characters
    // of the separator.
    std::string header = answer.substr(0, end + 2), body = answer.substr(end + 4);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(header.rfind(std::string("HTTP/1.1 ") + c.status + "\r\n", 0), 0u) << c.what << header;
    EXPECT_NE(header.find(std::string("\r\nContent-Type: ") + c.type + "\r\n"), std::string::npos) << c.what;
    // The length must be that of the bytes really sent: the compressed size when gzip is used, and
    // the size of the error text for a 404.
    EXPECT_NE(header.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
        << c.what;
    EXPECT_EQ(header.find("Content-Encoding: gzip") != std::string::npos, c.gzip) << c.what;
    // gzip's magic, or the file's own first bytes.
    if (c.gzip) {
      EXPECT_EQ(body.substr(0, 2), "\x1f\x8b") << c.what;
    }
    // Nothing of the station before the password.
    if (std::string(c.type).starts_with("text/html") && !c.gzip) {
      EXPECT_NE(body.find("<title>Amplifier remote console</title>"), std::string::npos) << c.what;
      for (const char* fact : {"STATION", "rating", "HI SWR"}) EXPECT_EQ(body.find(fact), std::string::npos) << fact;
    }
  }
}

// The coding must match as a whole token, in any case, so "gzipped" does not count. Any weight
// above zero is enough, wherever gzip stands in the list: "deflate, gzip;q=0.5" still takes it.
// Zero refuses it however it is written, as "q=0" or "q=0.000", and "*" follows the same rule.
TEST(Handshake, AcceptEncodingTakesGzipUnlessItsWeightIsZero) {
  struct Case {
    const char* value;
    bool gzip;
  } cases[] = {{"gzip", true},          {"GZIP", true},         {"deflate, gzip;q=0.5", true},
               {"x-gzip", true},        {"*", true},            {"gzip;q=0", false},
               {"gzip; q=0.000", false}, {"br, deflate", false}, {"", false},
               {"gzipped", false},      {"gzip;q=1.0", true},   {"*;q=0", false}};
  for (const Case& c : cases) EXPECT_EQ(acceptsGzip(c.value), c.gzip) << c.value;
}
