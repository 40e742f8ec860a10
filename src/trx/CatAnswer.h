// Cuts the transceiver's CAT text into answers at each ';'.
#pragma once

#include <cstddef>

inline constexpr int CAT_ANSWER_SIZE = 200;

class CatAnswerCutter {
 public:
  // Takes one byte. True when it ended an answer: text() then holds it,
  // ';' included. After 200 bytes without ';' the text so far is dropped
  // and collection starts again.
  bool feed(char c);
  const char* text() const { return buf_; }
  int length() const { return len_; }
  // Answers dropped for being too long, since the start.
  int dropped() const { return dropped_; }

 private:
  char buf_[CAT_ANSWER_SIZE + 1] = {};
  int len_ = 0;
  bool done_ = false;
  int dropped_ = 0;
};
