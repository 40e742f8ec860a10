// The remote client's frames after the handshake, any bytes cut anywhere,
// through the receive buffer as the server reads them: a frame is taken
// only whole and within the receive buffer, its payload and key lie inside
// it, a masked frame's length agrees with a reading of RFC 6455 of our own,
// and asking for more always asks for bytes not yet there.
#include <cstring>

#include "FuzzRoot.h"
#include "remote/FrameReader.h"

namespace {

// RFC 6455, section 5.2: the whole length of a masked frame.
uint64_t referenceMaskedTotal(const uint8_t* b) {
  uint64_t n = b[1] & 0x7F;
  size_t head = 2;
  if (n == 126) {
    n = (uint64_t(b[2]) << 8) | b[3];
    head = 4;
  } else if (n == 127) {
    n = 0;
    for (int i = 0; i < 8; i++) n = (n << 8) | b[2 + i];
    head = 10;
  }
  return head + 4 + n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameStream s;
  size_t at = 0;
  for (;;) {
    FrameInfo f;
    FrameScan r = scanFrame(s.buf, s.have, f);
    if (r == FrameScan::TooLong || r == FrameScan::Malformed) return 0;
    if (r == FrameScan::NeedMore) {
      fuzz::check(f.total > s.have, "more is asked for than is there");
      if (at >= size) return 0;
      at += s.append(data + at, size - at);
      continue;
    }
    fuzz::check(f.total <= RECEIVE_BUFFER_SIZE && f.total <= s.have, "a frame is taken whole, within the buffer");
    if (f.masked && referenceMaskedTotal(s.buf) <= RECEIVE_BUFFER_SIZE)
      fuzz::check(f.total == referenceMaskedTotal(s.buf), "the masked length as RFC 6455 reads it");
    if (f.textLengthOk) {
      fuzz::check(f.payloadOffset + f.payloadLength <= f.total, "the payload lies inside the frame");
      if (f.hasKey) fuzz::check(f.keyOffset + 4 <= f.payloadOffset, "the key comes before the payload");
    } else {
      fuzz::check(f.b0 == 0x81 && !f.masked && f.payloadLength == 0, "only a legacy text frame disagrees");
      return 0;  // the server ends the connection here
    }
    unmaskPayload(s.buf, f);
    s.consume(static_cast<size_t>(f.total));
  }
}
