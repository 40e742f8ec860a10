// Reads the numbers of one configuration-file line in order, the way the
// files have always been read: blanks are skipped before each number, and
// once a number is missing every later one is missing too (the fields
// after it keep the values the caller gave them).
#pragma once

#include <cstdint>

class LineScan {
 public:
  explicit LineScan(const char* text) : p_(text) {}

  // A decimal integer, saturated to the range of int.
  bool decimal(int& out);
  // An unsigned 32-bit number with automatic base ("0x" hexadecimal, a
  // leading 0 octal): as the board's 32-bit strtoul, a minus sign negates
  // modulo 2^32 and a value past 32 bits gives 0xFFFFFFFF.
  bool unsignedAuto(uint32_t& out);
  // A floating-point number.
  bool real(float& out);

  bool failed() const { return failed_; }
  // Where the next number would be read.
  const char* rest() const { return p_; }

 private:
  const char* p_;
  bool failed_ = false;
};
