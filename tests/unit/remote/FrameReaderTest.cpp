/*
 * Feeds hand-built byte runs to the frame scanner and checks how it splits them. scanFrame()
 * judges the bytes at hand and fills a FrameInfo, unmaskPayload() then decodes the payload in
 * place at the offset found there, and FrameStream drops the finished frame so that the next scan
 * starts at the front of its buffer. The tests cover legacy and masked headers, incomplete and
 * refused frames, and several frames in a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/FrameReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the head as ints so that the tables can list values above 127 without casts; each is cut
// to one byte.
Bytes bytes(std::initializer_list<int> head, const std::string& tail = "") {
  Bytes b;
  for (int v : head) b.push_back(static_cast<uint8_t>(v));
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// XOR with the repeated key is its own inverse, so this produces the bytes that the reader must
// turn back into the text.
Bytes masked(const std::string& text, const uint8_t key[4]) {
  Bytes b;
  for (size_t i = 0; i < text.size(); i++) b.push_back(static_cast<uint8_t>(text[i] ^ key[i % 4]));
  return b;
}

// A header with a 16-bit length.
Bytes be16(int b0, int b1, size_t length) {
  // High byte first: 3842 is 0x0F02 and becomes 0F 02.
  return {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length & 0xFF)};
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const uint8_t KEY[4] = {0x37, 0xFA, 0x21, 0x3D};
// The first two bytes double as the frame's 16-bit length, 128, so they cannot be chosen freely.
// The 128 covers 126 bytes of text and the last two key bytes.
const uint8_t KEY126[4] = {0x00, 128, 'x', 'x'};
const std::string TEXT126 = std::string(63, 'T') + std::string(63, 't');

}  // namespace

TEST(FrameReader, EveryHeaderFormGivesItsPayload) {
  // 300 bytes do not fit the short form, whose limit is 125, and give the length bytes 01 2C.
  std::string big(300, 'q');
  big[0] = 'S';
  big[1] = 'O';
  struct Case {
    const char* what;
    Bytes frame;
    std::string payload;
    bool masked;
  } cases[] = {
      {"legacy binary, short", bytes({0x82, 5}, "HBabc"), "HBabc", false},
      {"legacy text with its key", cat(bytes({0x81, 5, 0x37, 0xFA, 0x21, 0x3D}), masked("Hello", KEY)), "Hello", false},
      {"legacy binary, 16-bit length", cat(bytes({0x82, 126, 0x01, 0x2C}), Bytes(big.begin(), big.end())), big, false},
      {"legacy binary, 32-bit count (count - 2 bytes)", bytes({0x82, 127, 0, 0, 0, 6}, "SPab"), "SPab", false},
      // A legacy text frame keeps its key in bytes 2-5 in the 16-bit form,
      // length bytes included; B1 gives the text's length.
      {"legacy text, 16-bit form", cat(bytes({0x81, 126, 0x00, 128, 'x', 'x'}), masked(TEXT126, KEY126)), TEXT126,
       false},
      {"masked text, short", cat(bytes({0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D}), masked("Hello", KEY)), "Hello", true},
      {"masked binary, 16-bit",
       cat(bytes({0x82, 0xFE, 0x01, 0x2C, 0x37, 0xFA, 0x21, 0x3D}), masked(big, KEY)), big, true},
      {"masked binary, 64-bit",
       cat(bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0, 4, 0x37, 0xFA, 0x21, 0x3D}), masked("HB12", KEY)), "HB12", true},
      {"masked empty close", bytes({0x88, 0x80, 1, 2, 3, 4}), "", true},
  };
  for (const Case& c : cases) {
    // A copy, because unmasking overwrites the buffer.
    Bytes buf = c.frame;
    FrameInfo f;
    ASSERT_EQ(scanFrame(buf.data(), buf.size(), f), FrameScan::Complete) << c.what;
    EXPECT_EQ(f.total, buf.size()) << c.what;
    // This flag follows the mask bit of the second byte. Legacy text is false here, yet its
    // payload still has to be decoded with the key.
    EXPECT_EQ(f.masked, c.masked) << c.what;
    EXPECT_TRUE(f.textLengthOk) << c.what;
    unmaskPayload(buf.data(), f);
    std::string got(buf.begin() + static_cast<long>(f.payloadOffset),
                    buf.begin() + static_cast<long>(f.payloadOffset + f.payloadLength));
    EXPECT_EQ(got, c.payload) << c.what;
  }
}

TEST(FrameReader, EveryPrefixOfAFrameAsksForMore) {
  Bytes frames[] = {
      cat(bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4}), Bytes(4, 9)),
      bytes({0x82, 127, 0, 0, 0, 6}, "SPab"),
      cat(bytes({0x81, 3, 9, 9, 9, 9}), Bytes(3, 1)),
      bytes({0x82, 126, 0, 3}, "abc"),
  };
  for (const Bytes& frame : frames) {
    // Starts with no bytes at all, where even the header's form is still unknown.
    for (size_t have = 0; have < frame.size(); have++) {
      FrameInfo f;
      EXPECT_EQ(scanFrame(frame.data(), have, f), FrameScan::NeedMore) << have;
      // Never more asked for than the frame holds, never what is there.
      EXPECT_GT(f.total, have);
      // Asking for more than the frame holds would wait on bytes that belong to the next frame, or
      // that never come.
      EXPECT_LE(f.total, frame.size());
    }
  }
}

// The TooLong and Malformed cases hold nothing but a header, so the verdict must come before the
// payload arrives. A raw chunk is 960 * 4 + 2 = 3842 bytes; with a 14-byte header it needs 3856
// and fits, while one frame more needs 3860 and does not, which bounds RECEIVE_BUFFER_SIZE from
// both sides.
TEST(FrameReader, RefusalsOfLengthAndCount) {
  struct Case {
    const char* what;
    Bytes head;
    FrameScan result;
  } cases[] = {
      {"16-bit length past the buffer", be16(0x82, 126, RECEIVE_BUFFER_SIZE - 3), FrameScan::TooLong},
      {"16-bit length that just fits", cat(be16(0x82, 126, RECEIVE_BUFFER_SIZE - 4), Bytes(RECEIVE_BUFFER_SIZE - 4, 0)),
       FrameScan::Complete},
      // The longest chunk the settings allow, raw, in every form a client
      // sends it: 960 frames after the tag.
      {"legacy raw chunk of 960 frames", cat(be16(0x82, 126, 3842), Bytes(3842, 0)), FrameScan::Complete},
      {"masked raw chunk of 960 frames", cat(be16(0x82, 0xFE, 3842), Bytes(4 + 3842, 0)), FrameScan::Complete},
      {"masked 64-bit raw chunk of 960 frames",
       cat(bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0x0F, 0x02}), Bytes(4 + 3842, 0)), FrameScan::Complete},
      {"one frame more, masked 64-bit", bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0x0F, 0x06}), FrameScan::TooLong},
      {"32-bit count past the buffer", bytes({0x82, 127, 0, 1, 0, 0}), FrameScan::TooLong},
      {"32-bit count of 4 GiB", bytes({0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF}), FrameScan::TooLong},
      {"32-bit count below its two bytes", bytes({0x82, 127, 0, 0, 0, 1}), FrameScan::Malformed},
      {"masked 64-bit length of 2^63", bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), FrameScan::TooLong},
      {"masked 16-bit past the buffer", be16(0x82, 0xFE, RECEIVE_BUFFER_SIZE - 7), FrameScan::TooLong},
  };
  for (const Case& c : cases) {
    FrameInfo f;
    EXPECT_EQ(scanFrame(c.head.data(), c.head.size(), f), c.result) << c.what;
  }
}

TEST(FrameReader, TextLengthThatDisagreesWithTheBytesRead) {
  struct Case {
    Bytes frame;
    // Signed, because the length read is the whole frame less two header and four key bytes: an
    // empty 16-bit frame has 4 bytes and gives 4 - 6 = -2.
    int64_t declared, read;
  } cases[] = {
      {cat(bytes({0x81, 126, 0, 10}), Bytes(10, 0)), 126, 8},
      {cat(bytes({0x81, 127, 0, 0, 0, 20}), Bytes(18, 0)), 127, 18},
      {bytes({0x81, 126, 0, 0}), 126, -2},
  };
  for (const Case& c : cases) {
    FrameInfo f;
    // The disagreement does not stop the scan: the frame counts as complete, and the caller must
    // look at textLengthOk.
    ASSERT_EQ(scanFrame(c.frame.data(), c.frame.size(), f), FrameScan::Complete);
    EXPECT_FALSE(f.textLengthOk);
    EXPECT_EQ(f.declaredLength, c.declared);
    EXPECT_EQ(f.readLength, c.read);
    EXPECT_EQ(f.payloadLength, 0u);  // nothing is unmasked past the frame
  }
}

TEST(FrameReader, StreamKeepsTheNextFrameAndFeedCountsFrames) {
  // A legacy frame of 6 bytes and a masked one of 8, joined as a single read could deliver them.
  Bytes two = cat(bytes({0x82, 4}, "HB12"), cat(bytes({0x81, 0x82, 1, 2, 3, 4}), masked("ab", (const uint8_t*)"\1\2\3\4")));
  FrameStream s;
  s.append(two.data(), two.size());
  FrameInfo f;
  ASSERT_EQ(scanFrame(s.buf, s.have, f), FrameScan::Complete);
  EXPECT_EQ(f.total, 6u);
  // Must come before the next scan, which reads from the start of the buffer again and would
  // otherwise find the first frame once more.
  s.consume(static_cast<size_t>(f.total));
  ASSERT_EQ(scanFrame(s.buf, s.have, f), FrameScan::Complete);
  unmaskPayload(s.buf, f);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.buf + f.payloadOffset), f.payloadLength), "ab");
  EXPECT_EQ(frameFeed(two.data(), two.size()), 2);
  // A stream that ends half-way through its third frame has read two.
  Bytes cut = cat(two, bytes({0x82, 9}, "ST"));
  // The third frame declares 9 bytes and brings 2, so it is not counted.
  EXPECT_EQ(frameFeed(cut.data(), cut.size()), 2);
  // A frame past the buffer ends it.
  Bytes refused = cat(bytes({0x82, 126, 0x20, 0x00}), two);
  // 0x2000 is 8192 bytes, more than the buffer takes. The two good frames behind it are not
  // counted, as there is no searching for a new frame start after a refusal.
  EXPECT_EQ(frameFeed(refused.data(), refused.size()), 0);
}
