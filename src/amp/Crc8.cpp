/*
 * Computes the CRC bit by bit without a table: zero length returns 0, and the nine characters
 * "123456789" give 0xA1.
 */
#include "amp/Crc8.h"

uint8_t Sys_Crc8Calculation(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint8_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    uint8_t b = p[i];
    // Least significant bit first.
    for (int bit = 0; bit < 8; bit++) {
      uint8_t mix = (crc ^ b) & 0x01;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}
