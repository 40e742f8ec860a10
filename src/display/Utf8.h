// UTF-8 decoding for the panel's texts. An ill-formed sequence becomes one
// invalid character per maximal subpart (the lead byte and the following
// bytes that were still acceptable), as the Unicode standard recommends, so a
// bad byte never swallows the good text after it.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the character at *index. Returns -1 when *index has reached length;
// otherwise advances *index past it and returns 1, with *valid 1 and the
// code point, or *valid 0 and code point 0.
int utf8_get_next_char(const unsigned char* text, size_t length, size_t* index, int* valid, uint32_t* codepoint);
