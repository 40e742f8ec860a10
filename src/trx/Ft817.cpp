/*
 * Turns CAT answers into Hz; the sum is stored only after all four frequency bytes pass the BCD
 * check.
 */
#include "trx/Ft817.h"

bool VerifyByteFreq(uint8_t byte) { return (byte & 0x0F) > 9 || byte >= 0xA0; }

int Ft817DecodeFrequency(const uint8_t answer[FT817_ANSWER_BYTES], uint32_t* hz) {
  static constexpr uint32_t SCALE[4] = {10000000, 100000, 1000, 10};
  uint32_t f = 0;
  for (int i = 0; i < 4; i++) {
    if (VerifyByteFreq(answer[i])) return -1;
    // Bytes 14 25 00 00 give 140,000,000 + 2,500,000 = 142,500,000 Hz.
    f += static_cast<uint32_t>((answer[i] >> 4) * 10 + (answer[i] & 0x0F)) * SCALE[i];
  }
  *hz = f;
  return 0;
}

int Ft817FuzzOne(const uint8_t* data, size_t size) {
  int good = 0;
  uint32_t hz = 0;
  for (size_t at = 0; at + FT817_ANSWER_BYTES <= size; at += FT817_ANSWER_BYTES)
    if (Ft817DecodeFrequency(data + at, &hz) == 0) good++;
  return good;
}
