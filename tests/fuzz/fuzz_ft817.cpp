// The FT-817's five-byte answers through the BCD decoder: an answer decodes
// exactly when its four frequency bytes are packed BCD, and what it decodes
// to, written back as BCD, gives the same four bytes.
#include <cstdint>

#include "FuzzRoot.h"
#include "trx/Ft817.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + FT817_ANSWER_BYTES <= size; at += FT817_ANSWER_BYTES) {
    const uint8_t* a = data + at;
    bool bcd = true;
    for (int i = 0; i < 4; i++) bcd = bcd && (a[i] >> 4) <= 9 && (a[i] & 0x0F) <= 9;
    uint32_t hz = 7;
    int rc = Ft817DecodeFrequency(a, &hz);
    fuzz::check((rc == 0) == bcd, "an answer decodes exactly when it is BCD");
    if (rc != 0) {
      fuzz::check(hz == 7, "a bad answer leaves the frequency");
      continue;
    }
    fuzz::check(hz % 10 == 0 && hz <= 999999990u, "10 Hz steps, eight digits");
    uint32_t units = hz / 10;
    for (int i = 3; i >= 0; i--, units /= 100) {
      uint32_t two = units % 100;
      fuzz::check(a[i] == ((two / 10) << 4 | two % 10), "the frequency written back gives the answer");
    }
  }
  return 0;
}
