// The frame check and the collection of answers, byte by byte.
#include <random>

#include "AmpFixture.h"
#include "amp/AnswerFrame.h"
#include "amp/Crc8.h"
#include "amp/LinearPort.h"

namespace {

std::string framed(const std::string& text) {
  char crc[3];
  snprintf(crc, sizeof crc, "%02X", Sys_Crc8Calculation(text.data(), text.size()));
  return crc + text;
}

struct Fed {
  std::vector<FeedResult> results;
  AnswerBuffer buffer;
};

Fed feed(const std::string& bytes) {
  Fed f;
  for (char c : bytes) f.results.push_back(LinearFeedByte(f.buffer, c));
  return f;
}

}  // namespace

TEST(Crc8, MatchesTheMaximVectors) {
  EXPECT_EQ(Sys_Crc8Calculation("123456789", 9), 0xA1);
  EXPECT_EQ(Sys_Crc8Calculation("ST;", 3), 0x4D);
  EXPECT_EQ(Sys_Crc8Calculation("FM;", 3), 0x6C);
  EXPECT_EQ(Sys_Crc8Calculation("", 0), 0x00);
}

TEST_F(AmpTest, FramesGoOutWithLowerCaseCrcDigits) {
  EXPECT_EQ(writeLinearPort(w->amp.linFD, "ST;", 3, w), 0);
  EXPECT_EQ(writeLinearPort(w->amp.linFD, "FM;", 3, w), 0);
  // Only length characters count, whatever follows them.
  EXPECT_EQ(writeLinearPort(w->amp.linFD, "MP0;garbage", 4, w), 0);
  EXPECT_EQ(sent(), "4dST;6cFM;b5MP0;");
  counterrortimeout = 77;
  EXPECT_EQ(writeLinearPort(-1, "ST;", 3, w), -1);
  EXPECT_EQ(counterrortimeout, 0) << "the time-out counts from the attempt, sent or not";
}

TEST_F(AmpTest, AnAnswerIsCompleteAtItsSemicolonWhenTheCrcMatches) {
  Fed f = feed(framed("FM000007100000;"));
  for (size_t i = 0; i + 1 < f.results.size(); i++) EXPECT_EQ(f.results[i], FEED_MORE);
  EXPECT_EQ(f.results.back(), FEED_FRAME_OK);
  EXPECT_STREQ(f.buffer.text(), "FM000007100000;");
  EXPECT_EQ(f.buffer.textLength(), 15);
}

TEST_F(AmpTest, BadFramesFailTheCheckAndEmptyTheBuffer) {
  std::string good = framed("ST;");  // "4DST;"
  std::string lower = good;
  lower[1] = 'd';
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"lower-case digits", lower, "**** CHK ERROR!! 4D 4d\n"},
      {"wrong digits", "00ST;", "**** CHK ERROR!! 4D 00\n"},
      {"';' first", ";", "**** CHK ERROR!! -- ;\n"},
      {"';' second", "4;", "**** CHK ERROR!! -- 4;\n"},
      {"not hexadecimal", "ZZST;", "**** CHK ERROR!! 4D ZZ\n"},
  };
  for (const Case& c : cases) {
    newErr();
    Fed f = feed(c.bytes);
    EXPECT_EQ(f.results.back(), FEED_CRC_ERROR) << c.what;
    EXPECT_EQ(f.buffer.fill, 0) << c.what;
    EXPECT_EQ(newErr(), c.line) << c.what;
  }
}

TEST_F(AmpTest, FiveHundredCharactersRestartTheBufferOnce) {
  std::string junk(500, 'A');
  Fed f = feed(junk + ";");
  EXPECT_EQ(f.results.back(), FEED_CRC_ERROR) << "the ';' stands alone at the start";
  std::string e = err();
  std::string counter = "<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n";
  EXPECT_EQ(e, counter + "**** CHK ERROR!! -- ;\n");
  // An answer that overran is collected from the start of the buffer on.
  Fed g = feed(junk + framed("ST;"));
  EXPECT_EQ(g.results.back(), FEED_FRAME_OK);
  EXPECT_STREQ(g.buffer.text(), "ST;");
}

TEST_F(AmpTest, BytesBeforeATimeOutStayAndJoinTheNextAnswer) {
  AnswerBuffer b;
  // Half an answer, then (after a time-out) a whole one: the check runs
  // over both, with the first two bytes received as the expected CRC.
  for (char c : std::string("4DS")) LinearFeedByte(b, c);
  FeedResult r = FEED_MORE;
  for (char c : framed("ST;")) r = LinearFeedByte(b, c);
  EXPECT_EQ(r, FEED_CRC_ERROR);
}

// Any byte stream, at any length: nothing read or written past the buffer
// (the address sanitizer watches), and every ';' ends a frame one way or
// the other.
TEST_F(AmpTest, AnyByteStreamIsSafe) {
  std::mt19937 rng(7);
  AnswerBuffer b;
  int frames = 0, semicolons = 0;
  for (int i = 0; i < 200000; i++) {
    char c = static_cast<char>(rng() % 8 == 0 ? ';' : rng() % 256);
    if (c == ';') semicolons++;
    FeedResult r = LinearFeedByte(b, c);
    if (r != FEED_MORE) frames++;
    if (r == FEED_FRAME_OK) b.clear();
    ASSERT_LE(b.fill, LIN_ANSWER_SIZE);
  }
  EXPECT_EQ(frames, semicolons);
}
