// The EXT IO stream of the maker's transceiver, without the port: the
// packet reader (type, marker, nibble length, payload), the parameter
// block decoder and the two spectrum copies (display and client).
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/TrxState.h"

inline constexpr int EXTIO_MAX_TYPE = 14;
inline constexpr int EXTIO_MAX_LENGTH = 1999;
inline constexpr int EXTIO_SPECTRUM_BINS = 1024;
// The display and the client see bins 85 .. 938 of a line.
inline constexpr int EXTIO_FIRST_BIN = 85;
inline constexpr int EXTIO_DISPLAY_BINS = 854;

// Level defaults of a field that was never switched on.
inline constexpr int initSquelch = -1;
inline constexpr int initNr = -1;
inline constexpr int initNb = -1;
inline constexpr int initAtt = -1;
inline constexpr int initLp = -1;
inline constexpr int initAn = -1;
inline constexpr int initVolume = 50;
inline constexpr int initVolumeAux = 50;
inline constexpr int initVolumeSide = 5;

struct ExtIoPacket {
  int type = 0;
  uint8_t marker = 0;
  char lengthChars[5] = {};
  // As announced, before the cap.
  int announcedLength = 0;
  int length = 0;
  // False when the marker does not fit the type (or the type is neither a
  // spectrum line nor a parameter block): the payload stays in the stream.
  bool hasPayload = false;
  const uint8_t* payload = nullptr;
};

// Fed one byte at a time; says when a header with a payload to follow is
// complete (Header), and when a packet (or a header whose payload is not
// read) is complete (Packet).
class ExtIoReader {
 public:
  enum Event { None, Header, Packet };
  Event feed(uint8_t byte);
  // Between the type byte and the end of the payload.
  bool inPacket() const { return state_ != WaitType; }
  const ExtIoPacket& packet() const { return packet_; }
  // Bytes skipped while waiting for a type byte, since the start.
  long skipped() const { return skipped_; }

 private:
  enum State { WaitType, Marker, Length, Payload };
  Event headerDone();
  State state_ = WaitType;
  int got_ = 0;
  long skipped_ = 0;
  ExtIoPacket packet_;
  uint8_t buffer_[EXTIO_MAX_LENGTH + 1] = {};
};

// Four nibble characters, least significant first.
int ExtIoLength(const uint8_t chars[4]);

// Decodes one parameter block into the record (the caller clears it for
// the first block). Returns 1 when the block carries the transmit flag and
// says receive (the playback ring is then reset), else 0. Blocks shorter
// than the frequency group (9 bytes) are not decoded (returns -1).
int DecodeParameterBlock(TrxParams* p, const uint8_t* block, int length);

// The level rule: a raw 0 keeps the last magnitude as a negative value,
// or the default when there never was one.
int LevelRule(int previous, int raw, int fallback);

// Display copy: bins 85 .. 938 below length as byte - 192.0. Entries whose
// bin was not received are left as they are. Returns how many were set.
int SpectrumDisplayLine(const uint8_t* line, int length, float out[EXTIO_DISPLAY_BINS]);

// Client copy: the line rotated by the bin shift of mode, shiftHz and
// offsetHz (line is the 1024-entry receive buffer). Fills out[1024] and
// returns the count to send (length - 170, 0 when nothing).
int SpectrumClientLine(const uint8_t* line, int length, int mode, int shiftHz, int offsetHz,
                       uint8_t out[EXTIO_SPECTRUM_BINS]);
// The first bin of the client line.
int SpectrumClientShift(int mode, int shiftHz, int offsetHz);

// Fuzz-style entry: runs the reader over any bytes and decodes every
// packet it finds into a record of its own. Returns the packets found.
int ExtIoFuzzOne(const uint8_t* data, size_t size);
