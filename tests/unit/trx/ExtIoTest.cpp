// The EXT IO stream as bytes: packets found by the reader, blocks decoded
// into the parameter record, the two spectrum copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trx/ExtIo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet as the transceiver frames it: type, marker, length in four
// nibble characters (least significant first), payload.
Bytes packet(int type, char marker, const Bytes& payload, int announced = -1) {
  // A negative argument announces the true size; any other value lets the header disagree with the
  // payload, for packets that are cut short.
  int n = announced < 0 ? static_cast<int>(payload.size()) : announced;
  Bytes out = {static_cast<uint8_t>(type), static_cast<uint8_t>(marker)};
  // For 2048, which is 0x0800, the characters are "0080": the low nibble goes out first.
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(0x30 | ((n >> (4 * i)) & 0xF)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Holds its own copy of the payload, because the reader hands out a reference to its packet and is
// fed further bytes afterwards.
struct Found {
  int type;
  int length;
  bool hasPayload;
  Bytes payload;
};

// Feeds one byte at a time, as a serial line would, and collects a packet whenever the reader
// reports one complete. A packet still unfinished at the end of the stream is not in the result.
std::vector<Found> readAll(const Bytes& stream) {
  ExtIoReader r;
  std::vector<Found> out;
  for (uint8_t b : stream) {
    if (r.feed(b) != ExtIoReader::Packet) continue;
    const ExtIoPacket& p = r.packet();
    // The payload is read only when the reader says there is one; otherwise the copy stays empty.
    out.push_back({p.type, p.length, p.hasPayload,
                   p.hasPayload ? Bytes(p.payload, p.payload + p.length) : Bytes()});
  }
  return out;
}

// Joins the parts without separators, so the reader has to find the packet borders by itself.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Eight nibble characters of a frequency, most significant first.
Bytes freqNibbles(uint32_t hz) {
  Bytes out;
  // The opposite order to the length field: 14070000 is 0x00D6B0F0 and becomes 30 30 3D 36 3B 30
  // 3F 30.
  for (int i = 7; i >= 0; i--) out.push_back(static_cast<uint8_t>(0x30 | ((hz >> (4 * i)) & 0xF)));
  return out;
}

// byte 0 from its bits, then the frequency.
Bytes head(int activeVfo, int blockVfo, uint32_t hz, int alt = 0) {
  // Bit 5 is the active VFO, bit 4 the VFO this block describes, bit 0 the alternative-frequency
  // mark. VFO B active and described gives 0x30; VFO A for both gives 0.
  Bytes b = {static_cast<uint8_t>((activeVfo << 5) | (blockVfo << 4) | alt)};
  Bytes f = freqNibbles(hz);
  b.insert(b.end(), f.begin(), f.end());
  return b;
}

// A full 31-byte block with every group present.
Bytes fullBlock(uint32_t hz, int mode, bool tx, uint8_t squelchRaw, int shiftHz, int offsetHz) {
  // The nine head bytes are 0 to 8, so the first push below is byte 9. The high bits of most bytes
  // are tags that the decoder checks before it takes the group.
  Bytes b = head(0, 0, hz);
  b.push_back(static_cast<uint8_t>(0x80 | mode));                 // 9
  b.push_back(static_cast<uint8_t>(0x40 | (tx ? 1 : 0)));          // 10: volume select 0
  b.push_back(static_cast<uint8_t>(0x40 | squelchRaw));            // 11
  // One byte carries three fields: 0x80 is the tag, 3 sits in bits 3 and up, bit 2 is a flag and
  // the low two bits hold 2, together 0x9E.
  b.push_back(static_cast<uint8_t>(0x80 | (3 << 3) | 0x04 | 2));   // 12: hi 3, b2 set, lo 2
  b.push_back(static_cast<uint8_t>(0x40 | 0x20 | 6));              // 13: b5 set, level 6
  b.push_back(0x30 | 4);                                           // 14 nr
  b.push_back(0x30 | 2);                                           // 15 nb
  b.push_back(0x60 | 9);                                           // 16
  b.push_back(0x60 | 17);                                          // 17
  b.push_back(0x30 | 7);                                           // 18
  b.push_back(static_cast<uint8_t>(0x60 | (5 << 2) | 1));          // 19
  b.push_back(static_cast<uint8_t>(0x40 | 0x10 | 0x08 | (2 << 1) | 1));  // 20: att, lp, an 2, b0
  // Stored with an offset of 211: the byte 218 decodes to 7.
  b.push_back(211 + 7);                                            // 21
  b.push_back(33);                                                 // 22 volume
  // Three nibbles hold shifts up to 4095 Hz; 700 is 0x2BC and goes out as 32 3B 3C.
  for (int i = 2; i >= 0; i--) b.push_back(static_cast<uint8_t>(0x30 | ((shiftHz >> (4 * i)) & 0xF)));
  // Masked to 20 bits in two's complement: -1200 becomes 0xFFB50, and the decoder has to extend
  // the sign again.
  uint32_t off = static_cast<uint32_t>(offsetHz) & 0xFFFFF;
  for (int i = 4; i >= 0; i--) b.push_back(static_cast<uint8_t>(0x30 | ((off >> (4 * i)) & 0xF)));
  return b;
}

TEST(ExtIoReader, FindsPacketsAndSkipsWhatIsNoPacket) {
  // VFO B's block: every byte of it is above 14, so the skipper walks over
  // a payload left in the stream.
  Bytes block = head(1, 1, 14070000);
  // 0x80 is above 14 as well, so a byte of the line that leaked out of its payload would be
  // skipped and not taken for a packet type.
  Bytes line(20, 0x80);
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<int> types;
    std::vector<bool> payloads;
  } cases[] = {
      {"bytes above 14 before a packet are skipped", cat({{0x0F, 0xFF, 0x20}, packet(1, '1', block)}), {1}, {true}},
      {"a spectrum line then a block", cat({packet(0, '0', line), packet(1, '1', block)}), {0, 1}, {true, true}},
      {"a wrong marker leaves the payload in the stream",
       cat({packet(1, '0', block), packet(1, '1', block)}), {1, 1}, {false, true}},
      {"type 14 is a packet type with nothing to read", cat({packet(14, 'x', {}), packet(1, '1', block)}), {14, 1},
       {false, true}},
      {"an empty payload ends at its header", cat({packet(0, '0', {}), packet(1, '1', block)}), {0, 1},
       {true, true}},
  };
  for (const Case& c : cases) {
    std::vector<Found> found = readAll(c.stream);
    // Has to stop the test on a mismatch, because the loop below indexes the expected vectors by
    // the number of packets found.
    ASSERT_EQ(found.size(), c.types.size()) << c.what;
    for (size_t i = 0; i < found.size(); i++) {
      EXPECT_EQ(found[i].type, c.types[i]) << c.what << " #" << i;
      EXPECT_EQ(found[i].hasPayload, c.payloads[i]) << c.what << " #" << i;
    }
  }
}

TEST(ExtIoReader, PayloadArrivesWhole) {
  Bytes payload;
  // The values run through 0 to 255 and start again, so bytes of 14 and less occur inside the
  // payload; they must be taken as data there, not as the start of a packet.
  for (int i = 0; i < 300; i++) payload.push_back(static_cast<uint8_t>(i));
  std::vector<Found> found = readAll(packet(0, '0', payload));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].payload, payload);
}

TEST(ExtIoReader, LengthNibblesLeastSignificantFirstAndCapped) {
  const uint8_t b0[4] = {0x30, 0x3B, 0x30, 0x30};
  // The second character weighs 16: 0xB there gives 0xB0, or 176.
  EXPECT_EQ(ExtIoLength(b0), 0xB0);
  const uint8_t b1[4] = {0x3F, 0x3F, 0x3F, 0x3F};
  EXPECT_EQ(ExtIoLength(b1), 0xFFFF);

  // Announced 0x0800 = 2048: read as 1999 bytes, the rest is skipped.
  Bytes payload(2048, 0xC0);
  ExtIoReader r;
  int packets = 0;
  for (uint8_t b : packet(0, '0', payload)) {
    if (r.feed(b) != ExtIoReader::Packet) continue;
    packets++;
    // The announced length keeps the header's value while the length is capped, so a caller can
    // see that the packet was cut.
    EXPECT_EQ(r.packet().announcedLength, 2048);
    EXPECT_EQ(r.packet().length, EXTIO_MAX_LENGTH);
    EXPECT_STREQ(r.packet().lengthChars, "0080");
  }
  EXPECT_EQ(packets, 1);
  // The 49 bytes past the cap are 0xC0, above 14, so they are counted as skipped and start no
  // second packet.
  EXPECT_EQ(r.skipped(), 2048 - EXTIO_MAX_LENGTH);
}

TEST(ExtIoBlock, NineBytesUpdateOnlyTheFrequencyFields) {
  // Mode, transmit and squelch are set beforehand to prove that a short block leaves them alone;
  // the zero they would have otherwise would prove nothing.
  TrxParams p{};
  p.mode = 3;
  p.transmit = 1;
  p.squelch = 5;
  p.frequencyCopy = 7000000;
  EXPECT_EQ(DecodeParameterBlock(&p, head(0, 0, 14070000).data(), 9), 0);
  EXPECT_EQ(p.blockFrequency, 14070000);
  EXPECT_EQ(p.vfoFrequency[0], 14070000);
  EXPECT_EQ(p.frequency, 14070000);
  // The previous copy moves here before the new frequency replaces it, so the record holds both
  // the old and the new value.
  EXPECT_EQ(p.frequencyBefore, 7000000);
  EXPECT_EQ(p.frequencyCopy, 14070000);
  EXPECT_EQ(p.mode, 3);
  EXPECT_EQ(p.transmit, 1);
  EXPECT_EQ(p.squelch, 5);

  // Shorter than the frequency group: nothing at all.
  TrxParams q{};
  // Eight bytes cut off the last frequency nibble; the block is refused as a whole and no partial
  // frequency is stored.
  EXPECT_EQ(DecodeParameterBlock(&q, head(0, 0, 14070000).data(), 8), -1);
  EXPECT_EQ(q.frequency, 0);
}

TEST(ExtIoBlock, ActiveVfoChoosesTheFrequency) {
  TrxParams p{};
  // VFO B is active in both blocks. The first one describes B and sets the current frequency, the
  // second describes A and is only stored for A.
  DecodeParameterBlock(&p, head(1, 1, 7100000).data(), 9);
  DecodeParameterBlock(&p, head(1, 0, 14200000).data(), 9);
  EXPECT_EQ(p.vfoFrequency[0], 14200000);
  EXPECT_EQ(p.vfoFrequency[1], 7100000);
  EXPECT_EQ(p.frequency, 7100000) << "a block of the other VFO leaves the active one's frequency";

  // An alternative-frequency block is its own source.
  DecodeParameterBlock(&p, head(1, 0, 3600000, 1).data(), 9);
  EXPECT_EQ(p.altFrequency, 3600000);
  EXPECT_EQ(p.frequency, 3600000);
  EXPECT_EQ(p.vfoFrequency[0], 14200000);

  // The second VFO in use overrides, once byte 9 says so.
  Bytes b = head(0, 0, 21000000);
  b.push_back(0x80 | 0x20 | 2);
  // Byte 9 is 0xA2: tag bit 7, second VFO in bit 5, mode 2. Although the block names VFO A with 21
  // MHz, the current frequency becomes the 7.1 MHz stored for B earlier.
  DecodeParameterBlock(&p, b.data(), 10);
  EXPECT_EQ(p.useSecondVfo, 1);
  EXPECT_EQ(p.frequency, 7100000);
}

TEST(ExtIoBlock, FullBlockDecodesEveryGroup) {
  TrxParams p{};
  Bytes b = fullBlock(14074000, 2, true, 9, 700, -1200);
  // The decoder is told 31 bytes below, so a builder that produced fewer would make it read past
  // the vector.
  ASSERT_EQ(b.size(), 31u);
  EXPECT_EQ(DecodeParameterBlock(&p, b.data(), 31), 0);
  EXPECT_EQ(p.mode, 2);
  EXPECT_EQ(p.vfoMode[0], 2);
  EXPECT_EQ(p.transmit, 1);
  // Bit 3 of byte 10 is clear in 0x41, and a clear bit reads as 1.
  EXPECT_EQ(p.sign10b3, 1);
  EXPECT_EQ(p.squelch, 9);
  EXPECT_EQ(p.flag12b2, 1);
  EXPECT_EQ(p.level12lo, 2);
  EXPECT_EQ(p.level12hi, 3);
  EXPECT_EQ(p.level13, 6);
  EXPECT_EQ(p.levelIndex, 6 + 5) << "flag 12.2 set: byte 13's raw value + 5";
  EXPECT_EQ(p.flag13b5, 1);
  EXPECT_EQ(p.flag13b4, 0);
  EXPECT_EQ(p.nr, 4);
  EXPECT_EQ(p.nb, 2);
  // Bytes 16 to 19 carry values counted from zero, stored here plus one: 9 becomes 10, 17 becomes
  // 18, 7 becomes 8, and byte 19 yields 5 + 1 and 1 + 1.
  EXPECT_EQ(p.value16, 10);
  EXPECT_EQ(p.value17, 18);
  EXPECT_EQ(p.value18, 8);
  EXPECT_EQ(p.value19hi, 6);
  EXPECT_EQ(p.value19lo, 2);
  EXPECT_EQ(p.att, 1);
  EXPECT_EQ(p.lp, 1);
  EXPECT_EQ(p.an, 2);
  EXPECT_EQ(p.flag20b0, 1);
  EXPECT_EQ(p.value21, 7);
  EXPECT_EQ(p.volume, 33);
  EXPECT_EQ(p.shiftHz, 700);
  EXPECT_EQ(p.offsetHz, -1200) << "a signed 20-bit value";

  // Receive: the transmit flag -1 and the caller told to reset the ring.
  Bytes rx = fullBlock(14074000, 2, false, 9, 700, 0);
  // The return value is 1 here, against 0 for the transmitting block above; -1 is kept for a block
  // that is too short.
  EXPECT_EQ(DecodeParameterBlock(&p, rx.data(), 31), 1);
  EXPECT_EQ(p.transmit, -1);
}

// Each record starts zeroed and a field still 0 afterwards shows that its group was not taken. The
// length cases lie on the borders: 19 bytes end with byte 18, so a group that needs byte 19 is
// dropped whole, and 30 bytes hold the shift in 23 to 25 but lack the last nibble of the offset.
TEST(ExtIoBlock, GroupsNeedTheirTagsAndTheirLength) {
  Bytes good = fullBlock(14074000, 2, true, 9, 700, 100);
  struct Case {
    const char* what;
    int index;
    uint8_t value;
    int length;
    int32_t TrxParams::*field;
    int32_t expected;
  } cases[] = {
      {"byte 9 without bit 7", 9, 0x02, 31, &TrxParams::mode, 0},
      {"byte 10 tagged 11", 10, 0xC1, 31, &TrxParams::transmit, 0},
      {"byte 18 with high nibble 7", 18, 0x77, 31, &TrxParams::value16, 0},
      {"block of 19 bytes: no group 16-19", 0, good[0], 19, &TrxParams::value16, 0},
      {"block of 19 bytes: no byte 20", 0, good[0], 19, &TrxParams::att, 0},
      {"block of 19 bytes: byte 15 decoded", 0, good[0], 19, &TrxParams::nb, 2},
      {"block of 30 bytes: no offset", 0, good[0], 30, &TrxParams::offsetHz, 0},
      {"block of 30 bytes: shift decoded", 0, good[0], 30, &TrxParams::shiftHz, 700},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    // The length cases write byte 0 back unchanged, so the length is all that differs from the
    // good block.
    b[static_cast<size_t>(c.index)] = c.value;
    TrxParams p{};
    DecodeParameterBlock(&p, b.data(), c.length);
    // The member pointer lets one table check a different field per case.
    EXPECT_EQ(p.*c.field, c.expected) << c.what;
  }
}

// The sign says whether the level is on, the magnitude remembers it. A raw 0 turns 7 into -7 and
// leaves -7 as it is; with nothing remembered the fallback is used, and any raw value above 0
// replaces what was there.
TEST(ExtIoBlock, LevelRule) {
  struct Case {
    int previous, raw, fallback, expected;
  } cases[] = {
      {0, 7, -1, 7},    // a value is stored as it comes
      {7, 0, -1, -7},   // switched off keeps its level
      {-7, 0, -1, -7},  // a second 0 keeps it
      {0, 0, -1, -1},   // never set: the default
      {0, 0, 50, 50},
      {-3, 5, -1, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LevelRule(c.previous, c.raw, c.fallback), c.expected) << c.previous << " " << c.raw;

  // Through the decoder: squelch 7, then 0 twice.
  TrxParams p{};
  for (uint8_t raw : {7, 0, 0}) {
    Bytes b = fullBlock(7000000, 1, false, raw, 0, 0);
    // Twelve bytes end with byte 11, the squelch, so the later groups play no part.
    DecodeParameterBlock(&p, b.data(), 12);
  }
  EXPECT_EQ(p.squelch, -7);
  TrxParams fresh{};
  Bytes b = fullBlock(7000000, 1, false, 0, 0, 0);
  DecodeParameterBlock(&fresh, b.data(), 31);
  // A zeroed record has no level to keep, so the first 0 yields the default.
  EXPECT_EQ(fresh.squelch, initSquelch);
}

// The selector is bits 4 and 5 of byte 10: 0 is the main volume, 1 the auxiliary one, and 2 and 3
// both mean the side volume.
TEST(ExtIoBlock, VolumeByteGoesWhereVolumeSelectSays) {
  for (int select : {0, 1, 2, 3}) {
    Bytes b = fullBlock(7000000, 1, false, 1, 0, 0);
    b[10] = static_cast<uint8_t>(0x40 | (select << 4));
    b[22] = 0;  // off, never set: the field's default
    TrxParams p{};
    // 23 bytes are the shortest block that includes byte 22, the volume.
    DecodeParameterBlock(&p, b.data(), 23);
    // The two fields that were not selected must stay 0, so a volume byte changes one level at a
    // time.
    EXPECT_EQ(p.volume, select == 0 ? initVolume : 0) << select;
    EXPECT_EQ(p.volumeAux, select == 1 ? initVolumeAux : 0) << select;
    EXPECT_EQ(p.volumeSide, select >= 2 ? initVolumeSide : 0) << select;
  }
}

TEST(ExtIoSpectrum, DisplayLineIsBins85To938) {
  Bytes line(1024);
  for (int i = 0; i < 1024; i++) line[static_cast<size_t>(i)] = static_cast<uint8_t>(i & 0xFF);
  float out[EXTIO_DISPLAY_BINS];
  // 999 lies outside what a byte minus 192 can give, so untouched bins can be recognised.
  for (float& f : out) f = 999;
  EXPECT_EQ(SpectrumDisplayLine(line.data(), 1024, out), EXTIO_DISPLAY_BINS);
  EXPECT_FLOAT_EQ(out[0], 85 - 192.0f);
  // Bin 938 holds 938 - 768 = 170, which gives -22; the last index is 853 because 938 - 85 + 1 is
  // 854 bins.
  EXPECT_FLOAT_EQ(out[853], (938 & 0xFF) - 192.0f);

  // A short line sets only the bins it has.
  for (float& f : out) f = 999;
  // Bytes 85 to 99 are the 15 bins that a 100-byte line can supply; index 15 keeps its sentinel.
  EXPECT_EQ(SpectrumDisplayLine(line.data(), 100, out), 15);
  EXPECT_FLOAT_EQ(out[14], 99 - 192.0f);
  EXPECT_FLOAT_EQ(out[15], 999);
}

// The start bin is 85 plus the shifts in bins, about 0.00533 per Hz. The shift counts in modes 4
// and 6 with opposite signs, the offset in the other modes shown; a negative sum gets 1024 added
// before it is truncated.
TEST(ExtIoSpectrum, ClientLineShift) {
  struct Case {
    int mode, shiftHz, offsetHz, first;
  } cases[] = {
      {4, 700, 0, 81},      // 85 - 3.7, truncated
      {6, 700, 0, 88},      // 85 + 3.7
      {2, 700, 0, 85},      // other modes: no shift
      {2, 0, 1500, 92},     // 85 + 7.9995
      {2, 0, -20000, 1002}, // below zero: (int)(85 - 106.66 + 1024)
  };
  Bytes line(1024);
  for (int i = 0; i < 1024; i++) line[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
  for (const Case& c : cases) {
    EXPECT_EQ(SpectrumClientShift(c.mode, c.shiftHz, c.offsetHz), c.first) << c.mode << " " << c.offsetHz;
    uint8_t out[EXTIO_SPECTRUM_BINS];
    EXPECT_EQ(SpectrumClientLine(line.data(), 1024, c.mode, c.shiftHz, c.offsetHz, out), 854);
    EXPECT_EQ(out[0], line[static_cast<size_t>(c.first)]);
    // Source bin 0 lands at 1024 minus the start bin: index 943 for a start of 81, which is past
    // the 854 returned, and index 22 for 1002. The output buffer therefore needs the full line
    // size, not just the returned count.
    EXPECT_EQ(out[1023 - c.first + 1], line[0]) << "the line wraps round";
  }
  // Offsets of several line widths still land inside the line.
  uint8_t out[EXTIO_SPECTRUM_BINS];
  SpectrumClientLine(line.data(), 1024, 2, 0, -500000, out);
  SpectrumClientLine(line.data(), 1024, 2, 0, 500000, out);
  // A full line of 1024 gave 854, which is 170 fewer; 100 bytes leave nothing after that, and the
  // count is 0 rather than negative.
  EXPECT_EQ(SpectrumClientLine(line.data(), 100, 2, 0, 0, out), 0) << "nothing left to send";
}

TEST(ExtIoFuzz, AnyBytesAreSafe) {
  // Every length nibble and type, and truncated packets.
  Bytes stream;
  // Steps of 7 vary type, marker, fill byte and length together; type 15, which is no packet type,
  // comes up too.
  for (int t = 0; t < 256; t += 7) {
    // Nine times the real size is announced, so a reader that accepts the packet takes the
    // following ones as its payload. The largest, 252 * 9 = 2268, also exceeds the length cap.
    Bytes p = packet(t % 16, t % 2 ? '1' : '0', Bytes(static_cast<size_t>(t), static_cast<uint8_t>(t)), t * 9);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  EXPECT_GT(ExtIoFuzzOne(stream.data(), stream.size()), 0);
  // A null pointer is accepted with length 0 and counts no packets.
  EXPECT_EQ(ExtIoFuzzOne(nullptr, 0), 0);
}

}  // namespace
