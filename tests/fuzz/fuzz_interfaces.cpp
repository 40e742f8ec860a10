// /etc/network/interfaces: the reader of the four addresses and the
// network save's rewrite. Values are single words of at most 31
// characters; a rewrite adds no line and removes none, and a second
// rewrite with the same addresses changes nothing.
#include <string>
#include <string_view>

#include "FuzzRoot.h"
#include "system/Network.h"

namespace {

size_t lineCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n + (!text.empty() && text.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INTERFACES_MAX_BYTES) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  LanAddresses a = parseInterfaces(text);
  for (const std::string* v : {&a.ip, &a.netmask, &a.gateway, &a.dns}) {
    fuzz::check(v->size() <= 31, "an address is at most 31 characters");
    fuzz::check(v->find_first_of(" \t\n") == std::string::npos, "an address is one word");
  }
  const bool none = size > 0 && (data[0] & 1);
  const LanOctets o = {{10, 0, 0, 7}, {255, 255, 0, 0}, {10, 0, 0, 1}, {1, 1, 1, 1}, none, none};
  std::string once = rewriteInterfaces(text, o);
  fuzz::check(lineCount(once) == lineCount(text), "the save adds no line and loses none");
  fuzz::check(rewriteInterfaces(once, o) == once, "saving the same addresses again changes nothing");
  return 0;
}
