#include "trx/CatAnswer.h"

#include <cstring>

bool CatAnswerCutter::feed(char c) {
  if (done_) {
    len_ = 0;
    done_ = false;
  }
  if (len_ >= CAT_ANSWER_SIZE) {
    // The buffer is full and still no ';': that text is no answer.
    len_ = 0;
    dropped_++;
  }
  buf_[len_++] = c;
  buf_[len_] = 0;
  if (c == ';') done_ = true;
  return done_;
}
