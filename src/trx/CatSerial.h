// CAT frequency sensing: the thread `CatSerial` polls an FT-817 for its
// frequency and keeps the last one decoded in catFrequency.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;

// Idle milliseconds before an unanswered request is given up, and the
// pause after that.
inline constexpr int CAT_SERIAL_TIMEOUT_MS = 1500;
inline constexpr int CAT_SERIAL_PAUSE_MS = 1000;

void CatSerial(Works* works);
// Writes all bytes (repeating short writes). 0, or -1.
int writeSerialCatPort(int fd, const uint8_t* bytes, size_t length, Works* works);
// One answer into catFrequency (an invalid one only reported).
void DecodeCatSerialCmd(Works* works, const uint8_t* answer, int length);
