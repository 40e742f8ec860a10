/*
 * Decodes one UTF-8 character per call: the lead byte fixes how many continuation bytes follow and
 * how far the first is narrowed, then the loop gathers their low six bits.
 */
#include "display/Utf8.h"

namespace {

bool continuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return c >= lo && c <= hi; }

}  // namespace

int utf8_get_next_char(const unsigned char* text, size_t length, size_t* index, int* valid, uint32_t* codepoint) {
  size_t i = *index;
  if (i >= length) return -1;
  unsigned char c = text[i];
  *valid = 0;
  *codepoint = 0;

  int more;
  unsigned char lo = 0x80, hi = 0xBF;
  uint32_t cp;
  if (c <= 0x7F) {
    *valid = 1;
    *codepoint = c;
    *index = i + 1;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    cp = c & 0x0F;
    // Narrowing the first continuation byte keeps out overlong forms (E0, F0), surrogates (ED) and
    // values above 0x10FFFF (F4).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *index = i + 1;
    return 1;
  }

  // Only the first continuation byte has a narrowed range.
  size_t j = i + 1;
  for (int k = 0; k < more; k++, j++) {
    bool ok = j < length && (k == 0 ? continuation(text[j], lo, hi) : continuation(text[j]));
    // The offending byte is left for the next call: E2 82 41 yields one invalid character, then
    // 'A'.
    if (!ok) {
      *index = j;
      return 1;
    }
    cp = (cp << 6) | (text[j] & 0x3F);
  }
  *valid = 1;
  *codepoint = cp;
  *index = j;
  return 1;
}
