// The words of a control request read as numbers, with answers that name
// what was expected.
#pragma once

#include <string>

namespace bench {

// A whole word as a finite number ("7.1e6" too); false for anything else.
bool parseNumber(const std::string& word, double* out);

// A word of decimal digits (an optional '-' first) as a whole number:
// "0x6C5", "7.1e6" and "7100000.9" are not whole numbers.
bool parseWholeNumber(const std::string& word, double* out);

// A word as a number within lo..hi (and whole, if asked: decimal digits
// only): "" with *out set, or the error answer "error WHAT is LO..HI UNIT,
// not WORD".
std::string numberIn(const std::string& word, const char* what, double lo, double hi, const char* unit, double* out,
                     bool whole = false);

// The same with no upper bound: "error WHAT is LO UNIT or more, not WORD".
std::string numberFrom(const std::string& word, const char* what, double lo, const char* unit, double* out);

}  // namespace bench
