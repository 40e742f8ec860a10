#include "system/Network.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char IP[32], NetMask[32], Gateway[32], DNS[32];
uint8_t IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
uint8_t Gateway_none, DNS_none;

int ReadLanParam() { return -1; }
int SaveLanParam(Works*) { return -1; }

void SplitAddr(const char* text, uint8_t* bytes) {
  const char* p = text;
  for (int i = 0; i < 4; i++) {
    bytes[i] = static_cast<uint8_t>(std::strtol(p, nullptr, 10));
    const char* dot = std::strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
}

void SplitAddrInv(char* text, const uint8_t* bytes) {
  std::snprintf(text, 16, "%i.%i.%i.%i", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void ReadLANconnection(Works*) {}
