// The FT-817's BCD answers, the CAT answer cutter, the USB id file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRoot.h"
#include "state/Works.h"
#include "trx/CatAnswer.h"
#include "trx/Ft817.h"
#include "trx/UsbIds.h"

namespace {

// Feeds fixed bytes and small files to three independent decoders and checks both the decoded
// value and what a bad input leaves untouched. The frequency and answer-cutter tests are pure
// calls on arrays and strings. The USB id tests need a temporary root and a station, because the
// loader reads a settings file, stores the ids in the station and reports bad lines to the syslog.
TEST(Ft817, FrequencyFromBcd) {
  struct Case {
    uint8_t answer[5];
    int rc;
    uint32_t hz;
  } cases[] = {
      {{0x01, 0x40, 0x70, 0x00, 0x01}, 0, 14070000},
      {{0x01, 0x40, 0x70, 0x00, 0xFF}, 0, 14070000},  // the mode byte is not used
      {{0x14, 0x25, 0x00, 0x00, 0x00}, 0, 142500000},
      {{0x00, 0x35, 0x00, 0x00, 0x00}, 0, 3500000},
      {{0x99, 0x99, 0x99, 0x99, 0x00}, 0, 999999990},
      {{0x00, 0x00, 0x00, 0x01, 0x00}, 0, 10},
      {{0x01, 0x4A, 0x70, 0x00, 0x00}, -1, 0},
      {{0xA0, 0x00, 0x00, 0x00, 0x00}, -1, 0},
      {{0x00, 0x00, 0x00, 0x0F, 0x00}, -1, 0},
  };
  for (const Case& c : cases) {
    // A sentinel that is no case's result, so a decoder that wrote 0 or a partial value before
    // failing would be caught.
    uint32_t hz = 12345;
    // The first four bytes hold eight decimal digits in units of 10 Hz: 01 40 70 00 reads as
    // 1407000, times 10 is 14070000 Hz.
    EXPECT_EQ(Ft817DecodeFrequency(c.answer, &hz), c.rc) << c.hz;
    EXPECT_EQ(hz, c.rc == 0 ? c.hz : 12345u) << "a bad answer leaves the frequency";
  }
}

TEST(Ft817, FuzzEntryDecodesWholeAnswersOnly) {
  const uint8_t stream[] = {0x01, 0x40, 0x70, 0x00, 0x01,  // good
                            0x01, 0x4A, 0x70, 0x00, 0x01,  // bad BCD
                            0x00, 0x35, 0x00, 0x00, 0x01,  // good
                            0x00, 0x35};                   // cut short
  // The count is of good answers: three whole groups of five, one of them bad, give 2. The bad
  // group does not shift the grouping, and the last two bytes are ignored.
  EXPECT_EQ(Ft817FuzzOne(stream, sizeof stream), 2);
  EXPECT_EQ(Ft817FuzzOne(stream, 4), 0);
}

// True means the byte is not BCD. 0x4A gives true because its low nibble is 10; 0x99 gives false.
TEST(Ft817, VerifyByteFreqOnEveryByte) {
  for (int b = 0; b < 256; b++) {
    bool bcd = (b >> 4) <= 9 && (b & 0xF) <= 9;
    EXPECT_EQ(VerifyByteFreq(static_cast<uint8_t>(b)), !bcd) << b;
  }
}

// The last two cases sit on either side of the 200-byte limit: a semicolon as byte 200 still
// completes an answer, while 200 bytes without one are discarded and cutting starts afresh with
// the next byte.
TEST(CatAnswer, CutsAtEachSemicolon) {
  struct Case {
    std::string stream;
    std::vector<std::string> answers;
  } cases[] = {
      {"FA00014070000;MD2;", {"FA00014070000;", "MD2;"}},  // two answers in one burst
      {"FA0001", {}},
      {";", {";"}},
      {std::string(200, 'x') + "IF1;", {"IF1;"}},  // 200 bytes without ';' are dropped
      {std::string(199, 'y') + ";", {std::string(199, 'y') + ";"}},  // 200 with it fit
  };
  for (const Case& c : cases) {
    // A new cutter per case, since an unfinished answer such as "FA0001" would otherwise run into
    // the next stream.
    CatAnswerCutter cut;
    std::vector<std::string> got;
    for (char ch : c.stream)
      if (cut.feed(ch)) got.emplace_back(cut.text(), static_cast<size_t>(cut.length()));
    EXPECT_EQ(got, c.answers) << c.stream.substr(0, 20);
  }
}

TEST(UsbIds, FileOverridesDefaults) {
  TestRoot root;
  auto st = makeStation();
  Works* w = &st->works;
  LoadUsbIds(w);
  EXPECT_EQ(w->trx.usbVendor.load(), USB_DEFAULT_VENDOR) << "no file: the defaults";
  EXPECT_EQ(w->trx.usbTransceiver.load(), USB_DEFAULT_TRANSCEIVER);

  root.write("opt/set/usbid.txt",
             "# the maker's ids\nvendor 0x1234\r\ntransceiver abcd\nreceiverS1 zz\nreceiverS2 10000\nother 1\n\n");
  // Values are hexadecimal with or without 0x, and a CR at the line end is tolerated. "zz" is no
  // number and 10000 is 65536, one more than 16 bits hold, so those two fall back while the good
  // lines still count.
  LoadUsbIds(w);
  EXPECT_EQ(w->trx.usbVendor.load(), 0x1234);
  EXPECT_EQ(w->trx.usbTransceiver.load(), 0xabcd);
  EXPECT_EQ(w->trx.usbReceiverS1.load(), USB_DEFAULT_RECEIVER_S1) << "a bad value keeps the default";
  EXPECT_EQ(w->trx.usbReceiverS2.load(), USB_DEFAULT_RECEIVER_S2) << "beyond 16 bits";
}

TEST(UsbIds, ABinaryFileIsReportedEscapedInAFewLinesAndTheDefaultsHold) {
  TestRoot root;
  auto st = makeStation();
  Works* w = &st->works;
  std::string binary;
  // The length 14 is given because the text contains a NUL that would end it early. The literal is
  // split after \x7f so that the E is not read as another hex digit.
  for (int i = 0; i < 40; i++) binary += std::string("\x7f" "ELF\x01\x1b[2J\xff\r\0x\n", 14);
  root.write("opt/set/usbid.txt", binary);
  LoadUsbIds(w);
  EXPECT_EQ(w->trx.usbVendor.load(), USB_DEFAULT_VENDOR);
  std::string sys = root.read("var/log/syslog.log");
  EXPECT_NE(sys.find("/opt/set/usbid.txt line 1 not understood: \\x7fELF\\x01\\x1b[2J\\xff\\r\\x00x\n"),
            std::string::npos)
      << sys;
  // Three of the 40 bad lines are quoted and the other 37 are only counted, which keeps a binary
  // file from flooding the log.
  EXPECT_NE(sys.find("/opt/set/usbid.txt: 37 more lines not understood"), std::string::npos) << sys;
  size_t lines = 0;
  // The colon in the search text keeps the summary line out of the count.
  for (size_t at = sys.find("not understood:"); at != std::string::npos; at = sys.find("not understood:", at + 1))
    lines++;
  EXPECT_EQ(lines, 3u);
  // Nothing but printable ASCII and newlines may reach the log, so an escape sequence in the file
  // cannot act on a terminal showing it.
  for (char c : sys) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "raw byte " << static_cast<int>(c);
}

}  // namespace
