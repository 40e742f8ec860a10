/*
 * Turns a byte stream into packets and the packets into receiver settings and spectrum lines.
 * ExtIoReader takes a type byte, a marker, four length digits and then any payload, and reports
 * Header and Packet as these complete. DecodeParameterBlock updates a TrxParams in place, so
 * groups absent from a block keep earlier values, and its mode, shift and offset steer
 * SpectrumClientLine. ExtIoFuzzOne runs the whole chain over one buffer.
 */
#include "trx/ExtIo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double BINS_PER_HZ = 0.005333;  // 1024 bins span 192 kHz

// The first byte is the highest digit and only low halves count: 0x31 0x32 0x33 gives 0x123, which
// is 291.
int nibbles(const uint8_t* b, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; i++) v = (v << 4) | (b[i] & 0x0F);
  return static_cast<int>(v);
}

int bit(uint8_t b, int n) { return (b >> n) & 1; }

// The tags that mark a group as present.
bool tagBit7(uint8_t b) { return (b & 0x80) != 0; }
bool tag01(uint8_t b) { return (b & 0xC0) == 0x40; }
bool tagNibble3(uint8_t b) { return (b & 0xF0) == 0x30; }
bool tag011(uint8_t b) { return (b & 0xE0) == 0x60; }

}  // namespace

// Here the first digit is the lowest, the reverse of nibbles: the characters 0, 1, 0, 0 give 16.
int ExtIoLength(const uint8_t chars[4]) {
  int v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 4) | (chars[i] & 0x0F);
  return v;
}

ExtIoReader::Event ExtIoReader::headerDone() {
  ExtIoPacket& p = packet_;
  p.announcedLength = ExtIoLength(reinterpret_cast<const uint8_t*>(p.lengthChars));
  // The clamp bounds what feed writes to the buffer; announcedLength keeps the number as sent.
  p.length = p.announcedLength > EXTIO_MAX_LENGTH ? EXTIO_MAX_LENGTH : p.announcedLength;
  p.hasPayload = (p.type == 1 && p.marker == '1') || (p.type == 0 && p.marker == '0');
  // The payload is not copied: the next packet's payload overwrites it, so it must be used before
  // then.
  p.payload = buffer_;
  got_ = 0;
  if (p.hasPayload && p.length > 0) {
    state_ = Payload;
    return Header;
  }
  state_ = WaitType;
  return Packet;
}

ExtIoReader::Event ExtIoReader::feed(uint8_t byte) {
  switch (state_) {
    case WaitType:
      if (byte > EXTIO_MAX_TYPE) {
        skipped_++;
        return None;
      }
      packet_ = ExtIoPacket{};
      packet_.type = byte;
      state_ = Marker;
      return None;
    case Marker:
      packet_.marker = byte;
      state_ = Length;
      got_ = 0;
      return None;
    case Length:
      packet_.lengthChars[got_++] = static_cast<char>(byte);
      if (got_ < 4) return None;
      return headerDone();
    case Payload:
      buffer_[got_++] = byte;
      if (got_ < packet_.length) return None;
      state_ = WaitType;
      return Packet;
  }
  return None;
}

// A zero switches a level off but keeps its size as a negative number: after 7, zeros give -7 each
// time, and a later 3 gives 3. Only with no earlier level does the fallback apply.
int LevelRule(int previous, int raw, int fallback) {
  if (raw != 0) return raw;
  int off = -std::abs(previous);
  return off == 0 ? fallback : off;
}

// Returns -1 for a block too short for flags and frequency, 1 when byte 10 reports reception, and
// 0 otherwise, also when that byte is absent or untagged.
int DecodeParameterBlock(TrxParams* p, const uint8_t* b, int length) {
  if (length < 9) return -1;
  p->flag0b6 = bit(b[0], 6);
  p->activeVfo = bit(b[0], 5);
  p->blockVfo = bit(b[0], 4);
  p->altBlock = bit(b[0], 0);
  p->flags0b23 = (b[0] >> 2) & 3;
  p->blockFrequency = nibbles(b + 1, 8);

  int source;
  if (p->altBlock) {
    p->altFrequency = p->blockFrequency;
    source = p->altFrequency;
  } else {
    p->vfoFrequency[p->blockVfo] = p->blockFrequency;
    // A block may describe the inactive VFO; it is stored, while the frequency still follows the
    // active one.
    source = p->vfoFrequency[p->activeVfo];
  }
  p->frequency = source;
  p->frequencyBefore = p->frequencyCopy;
  p->frequencyCopy = p->frequency;

  if (length > 9 && tagBit7(b[9])) {
    p->flag9b6 = bit(b[9], 6);
    p->useSecondVfo = bit(b[9], 5);
    p->flag9b4 = bit(b[9], 4);
    p->blockMode = b[9] & 0x0F;
    p->vfoMode[p->blockVfo] = p->blockMode;
    p->mode = p->vfoMode[p->activeVfo];
  }

  int receive = 0;
  if (length > 10 && tag01(b[10])) {
    p->volumeSelect = (b[10] >> 4) & 3;
    p->sign10b3 = bit(b[10], 3) ? -1 : 1;
    p->sign10b2 = bit(b[10], 2) ? -1 : 1;
    p->sign10b1 = bit(b[10], 1) ? -1 : 1;
    p->transmit = bit(b[10], 0) ? 1 : -1;
    receive = p->transmit < 0 ? 1 : 0;
  }

  // This comes after frequencyCopy was taken, so the copy does not include it. The flag persists
  // from an earlier block when byte 9 brings none.
  if (p->useSecondVfo) p->frequency = p->vfoFrequency[1];

  if (length > 11 && tag01(b[11])) {
    p->squelch = LevelRule(p->squelch, b[11] & 0x0F, initSquelch);
    p->flag11b5 = bit(b[11], 5);
    p->flag11b4 = bit(b[11], 4);
  }
  if (length > 13 && tagBit7(b[12]) && tag01(b[13])) {
    int raw13 = b[13] & 0x0F, raw12hi = (b[12] >> 3) & 0x0F;
    p->flag12b2 = bit(b[12], 2);
    p->level13 = LevelRule(p->level13, raw13, 0);
    p->level12lo = LevelRule(p->level12lo, b[12] & 3, 0);
    p->level12hi = LevelRule(p->level12hi, raw12hi, 0);
    // Built from the raw digits, not the signed levels, so it runs from 5 to 20 or from 1 to 16.
    p->levelIndex = p->flag12b2 ? raw13 + 5 : raw12hi + 1;
    p->flag13b5 = bit(b[13], 5);
    p->flag13b4 = bit(b[13], 4);
  }
  if (length > 14 && tagNibble3(b[14])) p->nr = LevelRule(p->nr, b[14] & 0x0F, initNr);
  if (length > 15 && tagNibble3(b[15])) p->nb = LevelRule(p->nb, b[15] & 0x0F, initNb);
  if (length > 19 && tag011(b[16]) && tag011(b[17]) && tagNibble3(b[18]) && tag011(b[19])) {
    p->value16 = (b[16] & 0x1F) + 1;
    p->value17 = (b[17] & 0x1F) + 1;
    p->value18 = (b[18] & 0x0F) + 1;
    p->value19hi = ((b[19] >> 2) & 7) + 1;
    p->value19lo = (b[19] & 3) + 1;
  }
  if (length > 20 && tag01(b[20])) {
    p->att = LevelRule(p->att, bit(b[20], 4), initAtt);
    p->lp = LevelRule(p->lp, bit(b[20], 3), initLp);
    p->an = LevelRule(p->an, (b[20] >> 1) & 3, initAn);
    p->flag20b0 = bit(b[20], 0) ? 1 : -1;
  }
  if (length > 21) p->value21 = b[21] - 211;
  if (length > 22) {
    int v = b[22] & 0x7F;
    switch (p->volumeSelect) {
      case 0:
        p->volume = LevelRule(p->volume, v, initVolume);
        break;
      case 1:
        p->volumeAux = LevelRule(p->volumeAux, v, initVolumeAux);
        break;
      default:
        p->volumeSide = LevelRule(p->volumeSide, v, initVolumeSide);
        break;
    }
  }
  if (length > 25) p->shiftHz = nibbles(b + 23, 3);
  if (length > 30) {
    int v = nibbles(b + 26, 5);
    // The five digits form a 20-bit signed number: 0xFFFFF becomes -1 and 0x80000 becomes -524288.
    p->offsetHz = (v & 0x80000) ? v - 0x100000 : v;
  }
  return receive;
}

int SpectrumDisplayLine(const uint8_t* line, int length, float out[EXTIO_DISPLAY_BINS]) {
  int n = 0;
  for (int bin = EXTIO_FIRST_BIN; bin < EXTIO_FIRST_BIN + EXTIO_DISPLAY_BINS && bin < length; bin++, n++)
    out[bin - EXTIO_FIRST_BIN] = static_cast<float>(line[bin]) - 192.0f;
  return n;
}

int SpectrumClientShift(int mode, int shiftHz, int offsetHz) {
  double m = 0;
  if (mode == 4) m = -shiftHz * BINS_PER_HZ;
  if (mode == 6) m = shiftHz * BINS_PER_HZ;
  double x = m + offsetHz * BINS_PER_HZ + EXTIO_FIRST_BIN;
  // The cast cuts the fraction: a shift of 1500 in mode 6 adds 7.9995 bins, so with no offset the
  // start moves by 7.
  return x < 0 ? static_cast<int>(x + EXTIO_SPECTRUM_BINS) : static_cast<int>(x);
}

int SpectrumClientLine(const uint8_t* line, int length, int mode, int shiftHz, int offsetHz,
                       uint8_t out[EXTIO_SPECTRUM_BINS]) {
  int s = SpectrumClientShift(mode, shiftHz, offsetHz);
  for (int i = 0; i < EXTIO_SPECTRUM_BINS; i++) {
    // A shift far below zero (a large negative offset) still lands inside the line.
    int at = ((s + i) % EXTIO_SPECTRUM_BINS + EXTIO_SPECTRUM_BINS) % EXTIO_SPECTRUM_BINS;
    out[i] = at < length ? line[at] : 0;
  }
  // out is filled completely; the result is the line's length without both margins, held between 0
  // and EXTIO_SPECTRUM_BINS.
  int count = length - 2 * EXTIO_FIRST_BIN;
  if (count > EXTIO_SPECTRUM_BINS) count = EXTIO_SPECTRUM_BINS;
  return count > 0 ? count : 0;
}

int ExtIoFuzzOne(const uint8_t* data, size_t size) {
  ExtIoReader reader;
  // One set of parameters serves the whole run, so an earlier block shapes the spectrum lines
  // after it.
  TrxParams params{};
  float display[EXTIO_DISPLAY_BINS] = {};
  uint8_t client[EXTIO_SPECTRUM_BINS];
  int packets = 0;
  for (size_t i = 0; i < size; i++) {
    if (reader.feed(data[i]) != ExtIoReader::Packet) continue;
    packets++;
    const ExtIoPacket& p = reader.packet();
    if (!p.hasPayload) continue;
    if (p.type == 1) {
      DecodeParameterBlock(&params, p.payload, p.length);
    } else {
      SpectrumDisplayLine(p.payload, p.length, display);
      SpectrumClientLine(p.payload, p.length, params.mode, params.shiftHz, params.offsetHz, client);
    }
  }
  return packets;
}
