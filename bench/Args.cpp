/*
 * Reads the words of a control request as numbers and, when one does not fit, builds the error
 * answer naming the expected range. The two parsers accept or refuse a word; numberIn and
 * numberFrom add the bounds, and an empty string from them means the value is stored.
 */
#include "Args.h"

#include <cmath>
#include <cstdlib>

namespace bench {

namespace {

// Ten significant digits print a bound such as 999999990 in full, where plain %g would give 1e+09.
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
  // An empty word needs its own test, as strtod's stopping point would equal its end.
  if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parseWholeNumber(const std::string& word, double* out) {
  size_t digits = !word.empty() && word[0] == '-' ? 1 : 0;
  // Ten digits hold every frequency; more would pass a double's exact range
  // long before they mean anything here.
  if (word.size() <= digits || word.size() - digits > 15) return false;
  for (size_t i = digits; i < word.size(); i++)
    if (word[i] < '0' || word[i] > '9') return false;
  *out = std::strtod(word.c_str(), nullptr);
  return true;
}

std::string numberIn(const std::string& word, const char* what, double lo, double hi, const char* unit, double* out,
                     bool whole) {
  double v = 0;
  if ((whole ? parseWholeNumber(word, &v) : parseNumber(word, &v)) && v >= lo && v <= hi) {
    *out = v;
    return "";
  }
  // So 7100000.9, in range but not whole, is told "a whole number", while a word out of range gets
  // the bounds alone.
  bool fraction = whole && parseNumber(word, &v) && v >= lo && v <= hi;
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
