/*
 * Gathers the bytes of one answer until a ';' arrives, then compares the two leading CRC digits
 * with a CRC computed over the rest, the ';' included.
 */
#include "amp/AnswerFrame.h"

#include <cctype>
#include <cstdio>

#include "amp/Crc8.h"
#include "platform/Log.h"

FeedResult LinearFeedByte(AnswerBuffer& buffer, char c) {
  if (buffer.fill >= LIN_ANSWER_SIZE) {
    buffer.fill = 0;
    trace("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n");
  }
  buffer.data[buffer.fill++] = c;
  // data has one byte more than LIN_ANSWER_SIZE, so the terminator fits even when fill reaches
  // 500.
  buffer.data[buffer.fill] = 0;
  if (c != ';') return FEED_MORE;

  char received[3] = {buffer.data[0], buffer.fill > 1 ? buffer.data[1] : '\0', 0};
  // A ';' among the first two characters ends a frame without a complete
  // CRC: nothing is computed, it fails.
  char computed[3] = "--";
  bool ok = false;
  if (buffer.fill > 2) {
    snprintf(computed, sizeof computed, "%02x",
             Sys_Crc8Calculation(buffer.data + 2, static_cast<size_t>(buffer.fill - 2)));
    // snprintf wrote lower-case digits, while the received ones are upper case.
    computed[0] = static_cast<char>(toupper(static_cast<unsigned char>(computed[0])));
    computed[1] = static_cast<char>(toupper(static_cast<unsigned char>(computed[1])));
    ok = computed[0] == received[0] && computed[1] == received[1];
  }
  if (ok) return FEED_FRAME_OK;
  trace("**** CHK ERROR!! %s %s\n", computed, received);
  buffer.clear();
  return FEED_CRC_ERROR;
}
