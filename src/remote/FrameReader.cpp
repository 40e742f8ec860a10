/*
 * Works out where one client frame starts and ends in a byte buffer, then unmasks it in place. A
 * scan keeps no state: it starts again from byte 0 whenever more bytes have arrived, and the mask
 * bit of the second byte picks the RFC 6455 or the legacy layout. Callers unmask only after
 * Complete, then consume the frame's total so the next one moves to the front.
 */
#include "remote/FrameReader.h"

#include <cstring>

namespace {

uint64_t bigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
  return v;
}

FrameScan need(FrameInfo& f, uint64_t total) {
  f.total = total;
  return FrameScan::NeedMore;
}

FrameScan finish(const uint8_t* /*buf*/, size_t have, FrameInfo& f) {
  // Tested before NeedMore, since a frame larger than the buffer could never be completed by
  // waiting.
  if (f.total > RECEIVE_BUFFER_SIZE) return FrameScan::TooLong;
  if (have < f.total) return FrameScan::NeedMore;
  return FrameScan::Complete;
}

FrameScan scanMasked(const uint8_t* buf, size_t have, FrameInfo& f) {
  unsigned len7 = f.b1 & 0x7F;
  size_t header = 2;
  uint64_t length = len7;
  if (len7 == 126) {
    header = 4;
    if (have < header) return need(f, header);
    length = bigEndian(buf + 2, 2);
  } else if (len7 == 127) {
    header = 10;
    if (have < header) return need(f, header);
    length = bigEndian(buf + 2, 8);
  }
  f.masked = true;
  f.hasKey = true;
  f.keyOffset = header;
  f.payloadOffset = header + 4;
  // Beyond the buffer anyway; kept from wrapping round.
  if (length > RECEIVE_BUFFER_SIZE) length = RECEIVE_BUFFER_SIZE + 1;
  f.payloadLength = static_cast<size_t>(length);
  f.total = f.payloadOffset + length;
  return finish(buf, have, f);
}

FrameScan scanLegacy(const uint8_t* buf, size_t have, FrameInfo& f) {
  bool text = f.b0 == 0x81;
  if (f.b1 <= 125) {
    // For B0 0x81 and B1 5, the key is bytes 2-5, the payload starts at 6 and the total is 11;
    // with B0 0x82 the total is 7.
    f.hasKey = (f.b0 & 1) != 0;
    f.keyOffset = 2;
    f.payloadOffset = f.hasKey ? 6 : 2;
    f.payloadLength = f.b1;
    f.total = f.payloadOffset + f.b1;
    return finish(buf, have, f);
  }
  uint64_t afterFour;  // the bytes the frame holds after its first four
  if (f.b1 == 126) {
    if (have < 4) return need(f, 4);
    afterFour = bigEndian(buf + 2, 2);
    f.payloadOffset = 4;
    f.payloadLength = static_cast<size_t>(afterFour);
  } else {
    if (have < 6) return need(f, 6);
    uint64_t count = bigEndian(buf + 2, 4);
    // The count includes two bytes ahead of the payload, so a smaller one would wrap round in
    // count - 2.
    if (count < 2) return FrameScan::Malformed;
    afterFour = count;
    f.payloadOffset = 6;
    f.payloadLength = count - 2 > RECEIVE_BUFFER_SIZE ? RECEIVE_BUFFER_SIZE + 1 : static_cast<size_t>(count - 2);
  }
  f.total = 4 + afterFour;
  if (text) {
    // The text length is B1 without its top bit, checked against the
    // bytes once they are read; the key sits in bytes 2-5.
    f.hasKey = true;
    f.keyOffset = 2;
    f.payloadOffset = 6;
    f.declaredLength = f.b1 & 0x7F;
    f.readLength = static_cast<int64_t>(afterFour) - 2;
    // With B1 126 this holds only when bytes 2-3 give 128, as 128 - 2 = 126. A mismatch can still
    // scan as Complete, so callers must test textLengthOk too.
    f.textLengthOk = f.declaredLength == f.readLength;
    f.payloadLength = f.textLengthOk ? static_cast<size_t>(f.declaredLength) : 0;
  }
  return finish(buf, have, f);
}

}  // namespace

FrameScan scanFrame(const uint8_t* buf, size_t have, FrameInfo& f) {
  f = FrameInfo{};
  if (have < 2) return need(f, 2);
  f.b0 = buf[0];
  f.b1 = buf[1];
  if (f.b1 & 0x80) return scanMasked(buf, have, f);
  return scanLegacy(buf, have, f);
}

void unmaskPayload(uint8_t* buf, const FrameInfo& f) {
  if (!f.hasKey) return;
  const uint8_t* key = buf + f.keyOffset;
  uint8_t k[4] = {key[0], key[1], key[2], key[3]};
  for (size_t i = 0; i < f.payloadLength; i++) buf[f.payloadOffset + i] ^= k[i % 4];
}

size_t FrameStream::append(const uint8_t* data, size_t n) {
  if (n > spaceLeft()) n = spaceLeft();
  memcpy(buf + have, data, n);
  have += n;
  return n;
}

void FrameStream::consume(size_t n) {
  if (n >= have) {
    have = 0;
    return;
  }
  // The ranges may overlap, hence memmove; bytes of the following frame are kept.
  memmove(buf, buf + n, have - n);
  have -= n;
}

int frameFeed(const uint8_t* data, size_t size) {
  FrameStream s;
  size_t at = 0;
  int frames = 0;
  for (;;) {
    FrameInfo f;
    FrameScan r = scanFrame(s.buf, s.have, f);
    if (r == FrameScan::TooLong || r == FrameScan::Malformed) return frames;
    if (r == FrameScan::Complete) {
      if (!f.textLengthOk) return frames;
      unmaskPayload(s.buf, f);
      s.consume(static_cast<size_t>(f.total));
      frames++;
      continue;
    }
    if (at >= size) return frames;
    // NeedMore means the frame fits but is not all here, so there is room for at least one byte
    // and the loop advances.
    at += s.append(data + at, size - at);
  }
}
