// The client's frames, read from the byte stream without touching the
// socket, so that every header form can be checked as a table.
//
// Mask bit clear: the legacy client's forms. B1 0..125 is the length
// (text frames, bit 0 of B0 set, carry 4 key bytes after the header that
// the length leaves out); 126 a 16-bit length in bytes 2-3; 127 a 32-bit
// count in bytes 2-5 with count - 2 payload bytes from byte 6. A legacy
// text frame carries its key in bytes 2-5 in every form.
// Mask bit set: RFC 6455 (7-bit, 16-bit or 64-bit length, then the 4-byte
// mask over the payload), as browsers and WebSocket libraries send.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest frame a client sends: a raw chunk of the longest the
// settings allow (960 stereo frames, 3840 bytes) after its tag, in the
// longest header (RFC 6455's 64-bit length and mask). Anything longer is
// refused.
inline constexpr size_t LARGEST_CHUNK_BYTES = 960 * 4;
inline constexpr size_t LARGEST_FRAME_HEADER = 2 + 8 + 4;
inline constexpr size_t RECEIVE_BUFFER_SIZE = LARGEST_FRAME_HEADER + 2 + LARGEST_CHUNK_BYTES;

enum class FrameScan {
  NeedMore,   // info.total holds the bytes needed so far
  Complete,   // the whole frame is in the buffer
  TooLong,    // header and payload would not fit the receive buffer
  Malformed,  // a legacy count below its own two bytes
};

struct FrameInfo {
  uint8_t b0 = 0;
  uint8_t b1 = 0;
  bool masked = false;  // the RFC 6455 form
  bool hasKey = false;  // the payload is unmasked with the 4 bytes at keyOffset
  size_t keyOffset = 0;
  size_t payloadOffset = 0;
  size_t payloadLength = 0;
  uint64_t total = 0;  // bytes of the whole frame
  // Legacy text frames: the length B1 gives and the one the bytes give.
  bool textLengthOk = true;
  int64_t declaredLength = 0;
  int64_t readLength = 0;
};

// Scans the frame at the start of buf (have bytes so far).
FrameScan scanFrame(const uint8_t* buf, size_t have, FrameInfo& info);

// XORs the payload with its key bytes, in place.
void unmaskPayload(uint8_t* buf, const FrameInfo& info);

// A frame's opcode (B0 without its FIN and reserved bits).
inline int frameOpcode(const FrameInfo& f) { return f.b0 & 0x0F; }

// The receive buffer: bytes arrive at the end, whole frames leave at the
// start.
struct FrameStream {
  uint8_t buf[RECEIVE_BUFFER_SIZE] = {};
  size_t have = 0;
  // Room for the next read.
  uint8_t* space() { return buf + have; }
  size_t spaceLeft() const { return RECEIVE_BUFFER_SIZE - have; }
  // Takes bytes from outside (the bytes read past the upgrade request);
  // returns how many fitted.
  size_t append(const uint8_t* data, size_t n);
  // Drops the first frame once it has been handled.
  void consume(size_t n);
};

// Fuzzing entry: the stream as the server reads it; counts the frames
// read until the stream ends or a frame ends the connection.
int frameFeed(const uint8_t* data, size_t size);
