// Network settings and the LAN connection state: the four addresses of
// /etc/network/interfaces for the menus, their save with the interface
// restart, and the status command "my_rumo" (connection text, newest
// software and firmware versions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Works;

// The four addresses as read from /etc/network/interfaces (dotted text),
// the same as octets for the menu (the editing cursors are in state/Globals.h).
extern char IP[32], NetMask[32], Gateway[32], DNS[32];
extern uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
extern uint8_t Gateway_none, DNS_none;

// Reads /etc/network/interfaces into the globals; 0, or -1 when the file
// cannot be opened.
int ReadLanParam();
// Writes the four edited addresses back and restarts the network; the
// shell status of the restart, or -1.
int SaveLanParam(Works* works);
// "a.b.c.d" into four bytes, and back (text of at least 16 bytes).
void SplitAddr(const char* text, uint8_t* bytes);
void SplitAddrInv(char* text, const uint8_t* bytes);

// The octet arrays are edited by the front-panel thread while the
// supervisor draws them: every access from a running station goes
// through these (single atomic bytes, a value one edit old is fine).
uint8_t loadOctet(const uint8_t* octets, int i);
void storeOctet(uint8_t* octets, int i, uint8_t value);
void loadOctets(const uint8_t* octets, uint8_t* out);
// Runs the status command and updates lanText, newFwMajor, newFwMinor and
// updateState.
void ReadLANconnection(Works* works);

// The whole interfaces file is read, up to this size; a larger one is
// refused by the save (and read no further by the reader) rather than cut.
inline constexpr size_t INTERFACES_MAX_BYTES = 256 * 1024;

// What the reader takes from the file: the value after the last "address",
// "netmask", "gateway" and "nameserver" key (first word of a line, indented
// or not), at most 31 characters each.
struct LanAddresses {
  std::string ip, netmask, gateway, dns;
};
LanAddresses parseInterfaces(std::string_view content);

// The four addresses a save writes; a "none" address writes its key alone.
struct LanOctets {
  uint8_t ip[4], netmask[4], gateway[4], dns[4];
  bool gatewayNone, dnsNone;
};
// The file with every line that begins in its first column with one of the
// four keys replaced by that key's new line (keeping the line's own end,
// LF or CR LF); every other line, a last line without an end included,
// stays byte for byte. No line is added.
std::string rewriteInterfaces(std::string_view content, const LanOctets& addresses);

// What the status command's output says.
struct RumoReading {
  std::string lanText;    // the connection text (the last line)
  bool connected = false; // the versions were looked at
  int newFwMajor = 0, newFwMinor = 0;
  int updateState = 0;    // 0, 1 newer software, 2 newer software needing newer firmware
};
// lines: the command's output lines (without line ends); swVersion is the
// program's "MM.mmm", microVersion the controller's "MMM.mmm".
RumoReading readRumo(const std::vector<std::string>& lines, std::string_view swVersion,
                     std::string_view microVersion);
