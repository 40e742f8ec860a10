// Collecting one answer of the amplifier's controller: two upper-case CRC
// digits, then the text up to its ';'. The buffer keeps what arrived until
// an answer is decoded or discarded, so the bytes after a time-out are
// appended to those before it.
#pragma once

#include <cstddef>

inline constexpr int LIN_ANSWER_SIZE = 500;

struct AnswerBuffer {
  char data[LIN_ANSWER_SIZE + 1] = {};
  int fill = 0;

  void clear() {
    fill = 0;
    data[0] = 0;
  }
  // The answer without its CRC digits (terminated after the ';'), once
  // LinearFeedByte said FEED_FRAME_OK.
  const char* text() const { return data + 2; }
  int textLength() const { return fill - 2; }
};

enum FeedResult { FEED_MORE, FEED_FRAME_OK, FEED_CRC_ERROR };

// Appends one received byte. At ';' checks the CRC: FEED_FRAME_OK leaves
// the answer in the buffer; on a mismatch (a ';' among the first two
// characters included) writes the "CHK ERROR" line and empties the buffer.
// A buffer already holding 500 characters restarts from the beginning.
FeedResult LinearFeedByte(AnswerBuffer& buffer, char c);
