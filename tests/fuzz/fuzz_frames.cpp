// The byte stream from the controller through the frame and CRC reader:
// an answer is taken only when its two digits are the upper-case CRC of its
// text (checked here by a reference of our own), it always ends in ';', and
// the buffer never grows past its 500 characters.
#include <cstdio>
#include <cstring>

#include "FuzzRoot.h"
#include "amp/AnswerFrame.h"

namespace {

// CRC-8/MAXIM, bit by bit: reflected polynomial 0x8C, initial 0.
unsigned referenceCrc(const char* p, size_t n) {
  unsigned crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= static_cast<unsigned char>(p[i]);
    for (int b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1;
  }
  return crc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::root();
  AnswerBuffer buffer;
  for (size_t i = 0; i < size; i++) {
    FeedResult r = LinearFeedByte(buffer, static_cast<char>(data[i]));
    fuzz::check(buffer.fill >= 0 && buffer.fill <= LIN_ANSWER_SIZE, "the answer buffer keeps its size");
    if (r == FEED_CRC_ERROR) fuzz::check(buffer.fill == 0, "a failed frame is discarded");
    if (r != FEED_FRAME_OK) continue;
    int n = buffer.textLength();
    fuzz::check(n >= 1 && buffer.text()[n - 1] == ';', "an answer ends in its ';'");
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", referenceCrc(buffer.text(), static_cast<size_t>(n)));
    fuzz::check(buffer.data[0] == digits[0] && buffer.data[1] == digits[1],
                "an answer is taken only with the upper-case CRC of its text");
    fuzz::check(memchr(buffer.text(), ';', static_cast<size_t>(n - 1)) == nullptr, "one answer holds one ';'");
    buffer.clear();
  }
  return 0;
}
