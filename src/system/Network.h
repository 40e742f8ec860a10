// Network settings and the LAN connection state.
// Plug point: filled by the network work.
#pragma once

#include <cstdint>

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
void ReadLANconnection(Works* works);
