/*
 * Walks one cursor through a line of text: each successful read moves it just past the number
 * taken. The first read that finds no number sets a sticky failure, after which reads return false
 * without touching the cursor or the caller's variable.
 */
#include "config/LineScan.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

bool LineScan::decimal(int& out) {
  if (failed_) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(p_, &end, 10);
  if (end == p_) {
    failed_ = true;
    return false;
  }
  p_ = end;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

bool LineScan::unsignedAuto(uint32_t& out) {
  if (failed_) return false;
  const char* s = p_;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  // The sign is taken by hand because strtoull would negate in 64 bits, turning -1 into a value
  // past the 32-bit limit.
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    s++;
  }
  // A sign followed by blanks or another sign is not a number.
  if (isspace(static_cast<unsigned char>(*s)) || *s == '+' || *s == '-') {
    failed_ = true;
    return false;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 0);
  if (end == s) {
    failed_ = true;
    return false;
  }
  p_ = end;
  if (errno == ERANGE || v > UINT32_MAX) {
    out = UINT32_MAX;
    return true;
  }
  uint32_t u = static_cast<uint32_t>(v);
  out = negative ? static_cast<uint32_t>(0u - u) : u;
  return true;
}

bool LineScan::real(float& out) {
  if (failed_) return false;
  char* end = nullptr;
  float v = strtof(p_, &end);
  if (end == p_) {
    failed_ = true;
    return false;
  }
  p_ = end;
  out = v;
  return true;
}
