/*
 * Reads one word of a control request as a double, or builds the error answer that says what was
 * expected. Both range readers go through parseNumber, and *out is written only on success.
 */
#include "Args.h"

#include <cmath>
#include <cstdlib>

namespace bench {

namespace {

std::string figure(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string unitText(const char* unit) { return unit && *unit ? std::string(" ") + unit : ""; }

}  // namespace

bool parseNumber(const std::string& word, double* out) {
  char* end = nullptr;
  double v = std::strtod(word.c_str(), &end);
  // Comparing end with the word's end rejects trailing text such as "7x"; isfinite rejects "inf",
  // "nan" and overflow such as 1e999.
  if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::string numberIn(const std::string& word, const char* what, double lo, double hi, const char* unit, double* out,
                     bool whole) {
  double v = 0;
  if (parseNumber(word, &v) && v >= lo && v <= hi && (!whole || v == std::floor(v))) {
    *out = v;
    return "";
  }
  // Picks the wording: with whole set, 2.5 in 0..255 is told "a whole number 0..255", while 300 is
  // told just the range.
  bool fraction = parseNumber(word, &v) && v >= lo && v <= hi;
  return std::string("error ") + what + " is " + (fraction ? "a whole number " : "") + figure(lo) + ".." +
         figure(hi) + unitText(unit) + ", not " + word;
}

std::string numberFrom(const std::string& word, const char* what, double lo, const char* unit, double* out) {
  double v = 0;
  if (parseNumber(word, &v) && v >= lo) {
    *out = v;
    return "";
  }
  return std::string("error ") + what + " is " + figure(lo) + unitText(unit) + " or more, not " + word;
}

}  // namespace bench
