#include "system/Network.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/SaveFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Shell.h"
#include "state/Works.h"

char IP[32], NetMask[32], Gateway[32], DNS[32];
uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
uint8_t Gateway_none, DNS_none;

namespace {

const char* const INTERFACES = "/etc/network/interfaces";
const char* const RESTART_COMMAND = "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a";

// Lines of the status command are at most this long.
constexpr size_t RUMO_LINE_MAX = 31;
// A text global holds at most this many characters.
constexpr size_t ADDRESS_MAX = sizeof IP - 1;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The line [begin, end) of content starting at begin, without its end
// ("\n" or "\r\n"); *next is where the following line starts.
std::string_view lineAt(std::string_view content, size_t begin, size_t* next, std::string_view* ending) {
  size_t nl = content.find('\n', begin);
  size_t end = nl == std::string_view::npos ? content.size() : nl;
  *next = nl == std::string_view::npos ? content.size() : nl + 1;
  std::string_view line = content.substr(begin, end - begin);
  size_t endLen = *next - end;
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
    endLen++;
  }
  *ending = content.substr(begin + line.size(), endLen);
  return line;
}

// The first two words of a line, split at spaces and tabs.
void firstWords(std::string_view line, std::string_view* key, std::string_view* value) {
  size_t i = 0;
  while (i < line.size() && blank(line[i])) i++;
  size_t k = i;
  while (i < line.size() && !blank(line[i])) i++;
  *key = line.substr(k, i - k);
  while (i < line.size() && blank(line[i])) i++;
  size_t v = i;
  while (i < line.size() && !blank(line[i])) i++;
  *value = line.substr(v, i - v);
}

// True when the line begins in its first column with the word key.
bool keyAtColumnOne(std::string_view line, std::string_view key) {
  return line.substr(0, key.size()) == key && (line.size() == key.size() || blank(line[key.size()]));
}

std::string addressLine(const char* key, const uint8_t* b, bool none) {
  char text[64];
  if (none)
    std::snprintf(text, sizeof text, "%s ", key);
  else
    std::snprintf(text, sizeof text, "%s %d.%d.%d.%d", key, b[0], b[1], b[2], b[3]);
  return text;
}

void copyAddress(char* out, const std::string& value) {
  std::snprintf(out, ADDRESS_MAX + 1, "%s", value.c_str());
}

// The number of at most n digits at text[at..]; 0 when there are none.
int digitsAt(std::string_view text, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < text.size() && i < at + n; i++) {
    if (text[i] < '0' || text[i] > '9') break;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool newer(int major, int minor, int oldMajor, int oldMinor) {
  return major > oldMajor || (major == oldMajor && minor > oldMinor);
}

}  // namespace

LanAddresses parseInterfaces(std::string_view content) {
  LanAddresses a;
  struct {
    const char* key;
    std::string* value;
  } keys[] = {{"address", &a.ip}, {"netmask", &a.netmask}, {"gateway", &a.gateway}, {"nameserver", &a.dns}};
  size_t at = 0;
  while (at < content.size()) {
    size_t next = 0;
    std::string_view ending;
    std::string_view line = lineAt(content, at, &next, &ending);
    at = next;
    std::string_view key, value;
    firstWords(line, &key, &value);
    // The last occurrence of a key wins; a key without a value says nothing.
    for (auto& k : keys)
      if (key == k.key && !value.empty()) *k.value = std::string(value.substr(0, ADDRESS_MAX));
  }
  return a;
}

std::string rewriteInterfaces(std::string_view content, const LanOctets& o) {
  struct {
    const char* key;
    const uint8_t* bytes;
    bool none;
  } keys[] = {{"address", o.ip, false},
              {"netmask", o.netmask, false},
              {"gateway", o.gateway, o.gatewayNone},
              {"nameserver", o.dns, o.dnsNone}};
  std::string out;
  out.reserve(content.size() + 64);
  size_t at = 0;
  while (at < content.size()) {
    size_t next = 0;
    std::string_view ending;
    std::string_view line = lineAt(content, at, &next, &ending);
    bool replaced = false;
    for (auto& k : keys) {
      if (!keyAtColumnOne(line, k.key)) continue;
      out += addressLine(k.key, k.bytes, k.none);
      out += ending.empty() ? std::string_view("\n") : ending;
      replaced = true;
      break;
    }
    if (!replaced) out += content.substr(at, next - at);
    at = next;
  }
  return out;
}

RumoReading readRumo(const std::vector<std::string>& lines, std::string_view swVersion,
                     std::string_view microVersion) {
  RumoReading r;
  std::string_view versions = lines.empty() ? std::string_view() : std::string_view(lines[0]);
  versions = versions.substr(0, RUMO_LINE_MAX);
  // Line 1 is the connection text, and so is the last line when there are more.
  r.lanText = lines.empty() ? std::string() : lines.back().substr(0, RUMO_LINE_MAX);
  // Only "No Conn" and its like say there is no connection. (Testing the
  // two letters apart would also turn away "Connected", whose second
  // letter is an "o", and never offer an update.)
  r.connected = !(r.lanText.size() >= 2 && r.lanText[0] == 'N' && r.lanText[1] == 'o');
  if (r.connected) {
    int swMajor = digitsAt(versions, 0, 2);
    if (swMajor == 10) swMajor = 1;
    int swMinor = digitsAt(versions, 3, 3);
    size_t fw = 6;
    while (fw < versions.size() && versions[fw] == ' ') fw++;
    r.newFwMajor = digitsAt(versions, fw, 3);
    r.newFwMinor = digitsAt(versions, fw + 4, 3);
    int mySwMajor = digitsAt(swVersion, 0, 2), mySwMinor = digitsAt(swVersion, 3, 3);
    int myFwMajor = digitsAt(microVersion, 0, 3), myFwMinor = digitsAt(microVersion, 4, 3);
    if (newer(swMajor, swMinor, mySwMajor, mySwMinor))
      r.updateState = newer(r.newFwMajor, r.newFwMinor, myFwMajor, myFwMinor) ? 2 : 1;
  }
  // A tab ends the text as a line end would.
  size_t tab = r.lanText.find('\t');
  if (tab != std::string::npos) r.lanText.resize(tab);
  return r;
}

int ReadLanParam() {
  DNS[0] = 0;
  Gateway[0] = 0;
  std::string content;
  // Read whole (bounded): a long file is kept whole by the save as well.
  OpenResult how;
  if (readWholeFile(INTERFACES, content, INTERFACES_MAX_BYTES, &how) != 0) {
    int e = errno;
    trace("Error opening network connection configuration file. CODE: %d\n", e);
    if (how != OpenResult::Missing)
      logError("can't read %s: %s; no network settings", INTERFACES, unreadableText(INTERFACES, how, e).c_str());
    return -1;
  }
  IP[0] = NetMask[0] = 0;
  LanAddresses a = parseInterfaces(content);
  copyAddress(IP, a.ip);
  copyAddress(NetMask, a.netmask);
  copyAddress(Gateway, a.gateway);
  copyAddress(DNS, a.dns);
  if (IP[0]) trace("ip: %s\n", logEscape(IP).c_str());
  if (NetMask[0]) trace("NetMask: %s\n", logEscape(NetMask).c_str());
  SplitAddr(IP, IP_v);
  SplitAddr(NetMask, NetMask_v);
  Gateway_none = Gateway[0] == 0;
  if (!Gateway_none) {
    SplitAddr(Gateway, Gateway_v);
    trace("gateway: %s\n", logEscape(Gateway).c_str());
  }
  DNS_none = DNS[0] == 0;
  if (!DNS_none) {
    SplitAddr(DNS, DNS_v);
    trace("DNS: %s\n", logEscape(DNS).c_str());
  }
  trace("ReadLanParam DNS_none=%d Gateway_none=%d\n", DNS_none, Gateway_none);
  return 0;
}

int SaveLanParam(Works* works) {
  auto body = []() {
    std::string content;
    OpenResult how;
    if (readWholeFile(INTERFACES, content, INTERFACES_MAX_BYTES, &how) != 0) {
      int e = errno;
      // The whole file is rewritten: one larger than is read would lose its end.
      if (how == OpenResult::TooLarge) {
        trace("%s is larger than %zu bytes: network settings not saved\n", INTERFACES, INTERFACES_MAX_BYTES);
        logError("%s is larger than %zu bytes: network settings not saved", INTERFACES, INTERFACES_MAX_BYTES);
        return -1;
      }
      trace("Error opening network connection configuration file. CODE: %d\n", e);
      logError("Error opening network connection configuration file. CODE: %d", e);
      return -1;
    }
    LanOctets o{};
    loadOctets(IP_v, o.ip);
    loadOctets(NetMask_v, o.netmask);
    loadOctets(Gateway_v, o.gateway);
    loadOctets(DNS_v, o.dns);
    o.gatewayNone = Gateway_none != 0;
    o.dnsNone = DNS_none != 0;
    std::string updated = rewriteInterfaces(content, o);
    if (updated.find("\naddress") != std::string::npos || updated.rfind("address", 0) == 0)
      trace("--->new ip: address %d.%d.%d.%d \n", o.ip[0], o.ip[1], o.ip[2], o.ip[3]);
    // Replaced atomically: a power cut mid-save must not leave a station
    // that comes up without its network.
    if (replaceFileAtomic(INTERFACES, updated) != 0) {
      int e = errno;
      trace("Error opening network connection configuration file. CODE: %d\n", e);
      logError("Error opening network connection configuration file. CODE: %d", e);
      return -1;
    }
    return 0;
  };
  if (withWritable(ROOT_FS_REMOUNT, body, true) != 0) return -1;
  int status = runShell(RESTART_COMMAND);
  sleepMs(1000);
  if (works->sys.lanBusy.load() == 0) callStarter(works->starters.StartThreadLANinfo, works);
  return status;
}

uint8_t loadOctet(const uint8_t* octets, int i) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t*>(octets)[i]).load(std::memory_order_relaxed);
}

void storeOctet(uint8_t* octets, int i, uint8_t value) {
  std::atomic_ref<uint8_t>(octets[i]).store(value, std::memory_order_relaxed);
}

void loadOctets(const uint8_t* octets, uint8_t* out) {
  for (int i = 0; i < 4; i++) out[i] = loadOctet(octets, i);
}

void SplitAddr(const char* text, uint8_t* bytes) {
  const char* p = text;
  for (int i = 0; i < 4; i++) {
    storeOctet(bytes, i, static_cast<uint8_t>(std::strtol(p, nullptr, 10)));
    const char* dot = std::strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
}

void SplitAddrInv(char* text, const uint8_t* bytes) {
  uint8_t b[4];
  loadOctets(bytes, b);
  std::snprintf(text, 16, "%i.%i.%i.%i", b[0], b[1], b[2], b[3]);
}

void ReadLANconnection(Works* works) {
  SysState& sys = works->sys;
  sys.updateState = 0;
  sys.lanText.set("No Conn");
  std::vector<std::string> lines;
  if (readCommandLines("my_rumo", lines, 64 * 1024) == -1) {
    // The system image is broken without it; the service unit restarts us.
    logError("my_rumo cannot be started: ending");
    std::exit(1);
  }
  char micro[8];
  works->amp.microVersion.get(micro, sizeof micro);
  RumoReading r = readRumo(lines, works->core.swVersion, micro);
  std::string versions = lines.empty() ? std::string() : lines[0].substr(0, RUMO_LINE_MAX);
  trace("!!!myrumo: %i %s %s\n", static_cast<int>(lines.size()), versions.c_str(), r.lanText.c_str());
  sys.lanText.set(r.lanText);
  if (r.connected) {
    sys.newFwMajor = r.newFwMajor;
    sys.newFwMinor = r.newFwMinor;
    if (r.updateState != 0) sys.updateState = r.updateState;
  }
}
