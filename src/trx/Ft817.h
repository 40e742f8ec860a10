// The FT-817's binary CAT, without the port: the read-frequency command
// and the decoding of its 5-byte answer (4 packed-BCD bytes of 10 Hz
// units, most significant first, then the mode byte).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int FT817_ANSWER_BYTES = 5;
inline constexpr uint8_t FT817_READ_FREQ[5] = {0x00, 0x00, 0x00, 0x00, 0x03};

// True when byte is not a valid packed-BCD pair.
bool VerifyByteFreq(uint8_t byte);

// The frequency in Hz of one answer; -1 (hz untouched) when one of the
// four frequency bytes is not BCD.
int Ft817DecodeFrequency(const uint8_t answer[FT817_ANSWER_BYTES], uint32_t* hz);

// Fuzz-style entry: decodes every 5 bytes of data as an answer. Returns
// the answers that decoded.
int Ft817FuzzOne(const uint8_t* data, size_t size);
