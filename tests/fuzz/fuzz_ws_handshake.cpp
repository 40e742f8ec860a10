// The remote client's upgrade request, any bytes in any lines: a request
// is complete only by the legacy count (more than seven), with every
// standard condition, or as a plain GET (a browser asking for the console
// page); the key keeps its bound; the answer to an upgrade ends its header
// with the blank line, carries a 28-character accept value (Base64 of the
// 20-byte digest) and names the protocol unless a standard request asked
// for none; the answer to a plain GET is the page for "/", its files by
// their names and "404" for any other path, its length header true to its
// body, and it closes the connection.
#include <string>
#include <string_view>

#include "FuzzRoot.h"
#include "ConsoleFiles.h"
#include "remote/Handshake.h"

namespace {

void checkPage(const HandshakeState& st) {
  std::string answer = plainGetResponse(st);
  std::string path = st.path.substr(0, st.path.find('?'));
  bool known = path == "/" || (path.size() > 1 && path[0] == '/' && ConsoleFiles::find(path.substr(1)) != nullptr);
  fuzz::check(answer.rfind(known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n", 0) == 0,
              "the page's files by their names, 404 for any other path");
  size_t end = answer.find("\r\n\r\n");
  fuzz::check(end != std::string::npos, "the page's header ends with the blank line");
  std::string_view header(answer.data(), end + 2);
  fuzz::check(header.find("\r\nConnection: close\r\n") != std::string_view::npos, "the page closes the connection");
  size_t at = header.find("\r\nContent-Length: ");
  fuzz::check(at != std::string_view::npos, "a length header");
  size_t length = std::stoul(std::string(header.substr(at + 18, header.find("\r\n", at + 2) - at - 18)));
  fuzz::check(length == answer.size() - end - 4, "the length header is the body's length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HandshakeState st;
  int complete = handshakeFeed(data, size, st);
  fuzz::check(complete == (st.complete ? 1 : 0), "the feed reports what the state says");
  fuzz::check(st.key.size() <= KEY_MAX, "the key keeps its bound");
  if (!st.complete) return 0;
  if (st.plainGet) {
    fuzz::check(st.get && !st.upgradeWebsocket && !st.standard, "a plain GET asks for no upgrade");
    checkPage(st);
    return 0;
  }
  if (st.standard) {
    fuzz::check(st.get && st.upgradeWebsocket && st.connectionUpgrade && st.version13 && !st.key.empty(),
                "a standard request meets every condition");
  } else {
    fuzz::check(st.counter > REQUEST_HEADER_COUNT, "a legacy request counted past seven");
  }
  std::string answer;
  for (const std::string& line : handshakeResponse(st)) answer += line;
  fuzz::check(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0, "the answer's status line");
  fuzz::check(answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "\r\n\r\n") == 0,
              "the answer ends with the blank line");
  fuzz::check(answer.find("\r\n\r\n") == answer.size() - 4, "one blank line, at the end");
  size_t at = answer.find("Sec-WebSocket-Accept: ");
  fuzz::check(at != std::string::npos, "an accept value");
  std::string accept = answer.substr(at + 22, answer.find("\r\n", at) - at - 22);
  fuzz::check(accept.size() == 28 && accept.back() == '=', "Base64 of 20 bytes");
  bool protocol = answer.find("Sec-WebSocket-Protocol: chat\r\n") != std::string::npos;
  fuzz::check(protocol == (!st.standard || st.protocolAsked), "the protocol named only when it may be");
  return 0;
}
