/*
 * Checks how C, L and the network mode are packed into one 32-bit tuner word, and how the busy
 * flag guards that word. The setters are compared with literal bit patterns first, then setters
 * and decoders are run against each other for each step from 0 to 511. SetMode and ReadTnePar are
 * then checked for keeping the separately stored parts in step with the word. The last test has
 * two threads write the word under the flag. The tests reach the shared state through the
 * fixture's w and preset the fields they compare.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "StationTest.h"
#include "platform/Log.h"
#include "state/Works.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneWord.h"

namespace {

class TuneWord : public StationTest {
 protected:
};

// One row of the setter table. The change is a std::function, so a row may call one setter or two
// in turn.
struct WordCase {
  const char* what;
  uint32_t before;
  std::function<void(Works*)> change;
  uint32_t after;
};

}  // namespace

TEST_F(TuneWord, SettersPlaceTheBitsAndTouchNothingElse) {
  // The bits of C and L interleave: full C is 0x0010D554 and full L is 0x00282AAA. They share no
  // bit and together make 0x0038FFFE, so a misplaced bit in one setter shows as damage to the
  // other part. In the masking row 513 & 511 leaves 1, which is the single bit 0x8000.
  const WordCase cases[] = {
      {"C 511 on 0", 0, [](Works* x) { SetC(x, 511); }, 0x0010D554},
      {"L 511 on 0", 0, [](Works* x) { SetI(x, 511); }, 0x00282AAA},
      {"C and L 511", 0, [](Works* x) { SetC(x, 511), SetI(x, 511); }, 0x0038FFFE},
      {"C 1 is bit 15", 0, [](Works* x) { SetC(x, 1); }, 0x00008000},
      {"L 1 is bit 1", 0, [](Works* x) { SetI(x, 1); }, 0x00000002},
      {"only the low nine bits of C count", 0, [](Works* x) { SetC(x, 512 + 1); }, 0x00008000},
      {"C 0 clears C and keeps L and mode", 0x0038FFFE | TUNE_MODE_LC, [](Works* x) { SetC(x, 0); },
       0x00282AAA | TUNE_MODE_LC},
      {"L 0 clears L and keeps C and mode", 0x0038FFFE | TUNE_MODE_CL, [](Works* x) { SetI(x, 0); },
       0x0010D554 | TUNE_MODE_CL},
      {"mode 1 from bypass", TUNE_MODE_BYPASS | 0x2, [](Works* x) { SetMode(x, 1); }, TUNE_MODE_CL | 0x2},
      {"mode 2 from CL", TUNE_MODE_CL, [](Works* x) { SetMode(x, 2); }, TUNE_MODE_LC},
      {"mode 0 sets the bypass bit", TUNE_MODE_LC | 0x8000, [](Works* x) { SetMode(x, 0); }, TUNE_MODE_BYPASS | 0x8000},
      {"mode 4 changes no bit", TUNE_MODE_LC, [](Works* x) { SetMode(x, 4); }, TUNE_MODE_LC},
  };
  for (const auto& c : cases) {
    // Presetting the whole word makes each row independent of the one before it.
    w->tuner.tuneWord = c.before;
    c.change(w);
    EXPECT_EQ(w->tuner.tuneWord.load(), c.after) << c.what << std::hex << " got 0x" << w->tuner.tuneWord.load();
  }
}

TEST_F(TuneWord, DecodersInvertTheSettersForEveryStep) {
  for (int v = 0; v < 512; v++) {
    // The other part starts with all its bits set, so one bit cleared by mistake makes it decode
    // to something other than 511. Starting from 0 would hide that.
    uint32_t withC = TuneWordWithC(TUNE_L_MASK | TUNE_MODE_CL, v);
    uint32_t withL = TuneWordWithL(TUNE_C_MASK | TUNE_MODE_LC, v);
    ASSERT_EQ(DecodeCapacitaFromTuneval(withC), v);
    ASSERT_EQ(DecodeInduttanzaFromTuneval(withC), 511) << "C " << v << " leaked into L";
    ASSERT_EQ(DecodeInduttanzaFromTuneval(withL), v);
    ASSERT_EQ(DecodeCapacitaFromTuneval(withL), 511) << "L " << v << " leaked into C";
    // Bits 0, 17, 22 and 24..31 stay clear.
    ASSERT_EQ((withC | withL) & 0xFF420001u, 0u);
  }
}

TEST_F(TuneWord, ModeDecodingAndTheMixedWord) {
  // The three mode bits are 0x00800000, 0x00040000 and 0x00010000. 0x00850000 sets them all at
  // once and decodes to 0, the same result as no mode bit, so the log line is what tells the two
  // apart.
  struct {
    uint32_t word;
    int c, l, mode;
  } cases[] = {
      {0x00800000, 0, 0, 1}, {0x00010000, 0, 0, 3},     {0x00040000, 0, 0, 2},
      {0x00000000, 0, 0, 0}, {0x0038FFFE, 511, 511, 0}, {0x00850000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCapacitaFromTuneval(c.word), c.c) << std::hex << c.word;
    EXPECT_EQ(DecodeInduttanzaFromTuneval(c.word), c.l) << std::hex << c.word;
    EXPECT_EQ(DecodeModoFromTuneval(c.word), c.mode) << std::hex << c.word;
  }
  // Only the word with two mode bits is reported, masked to the mode bits.
  EXPECT_EQ(root.read("var/log/hfamp.stderr"), "DecodeModoFromTuneval -> tune: 0x850000 \n");
  // Full C and L are added to the same mode bits. The new log line still reads 0x850000, which
  // shows that C and L are masked off, and it is appended after the first.
  EXPECT_EQ(DecodeModoFromTuneval(0x00850000 | 0x0038FFFE), 0);
  EXPECT_EQ(root.read("var/log/hfamp.stderr"),
            "DecodeModoFromTuneval -> tune: 0x850000 \nDecodeModoFromTuneval -> tune: 0x850000 \n");
}

TEST_F(TuneWord, SetModeKeepsTheModeItWasGivenAndTheBypassFlag) {
  struct {
    int mode;
    uint32_t bit;
    uint8_t bypass;
    uint8_t stored;
  } cases[] = {
      {1, TUNE_MODE_CL, 0, 1}, {2, TUNE_MODE_LC, 0, 2}, {3, TUNE_MODE_BYPASS, 1, 3}, {0, TUNE_MODE_BYPASS, 1, 0}};
  for (const auto& c : cases) {
    // All three mode bits start set, so SetMode has to clear the two it does not want. 0x8000 is
    // the lowest bit of C and must survive.
    w->tuner.tuneWord = TUNE_MODE_MASK | 0x8000;
    // The flag starts at the opposite of the expected value, so a call that left it untouched
    // would fail.
    w->tuner.tunerBypass = c.bypass ? 0 : 1;
    SetMode(w, c.mode);
    EXPECT_EQ(w->tuner.tuneWord.load(), c.bit | 0x8000) << c.mode;
    EXPECT_EQ(w->tuner.tunerBypass.load(), c.bypass) << c.mode;
    EXPECT_EQ(w->tuner.tuneMode.load(), c.stored) << c.mode;
  }
  // 4 or more: stored, word and bypass flag left alone.
  w->tuner.tuneWord = TUNE_MODE_CL;
  w->tuner.tunerBypass = 0;
  SetMode(w, 6);
  EXPECT_EQ(w->tuner.tuneMode.load(), 6);
  EXPECT_EQ(w->tuner.tuneWord.load(), TUNE_MODE_CL);
  EXPECT_EQ(w->tuner.tunerBypass.load(), 0);
}

TEST_F(TuneWord, ReadTneParRefreshesThePartsAndTurnsAModelessWordIntoBypass) {
  w->tuner.tuneWord = TuneWordWithL(TuneWordWithC(TUNE_MODE_LC, 37), 300);
  ReadTnePar(w);
  EXPECT_EQ(w->tuner.tuneC.load(), 37);
  EXPECT_EQ(w->tuner.tuneL.load(), 300);
  EXPECT_EQ(w->tuner.tuneMode.load(), 2);

  // C 5 and L 7 with no mode bit. ReadTnePar must add the bypass bit to the word itself, raise the
  // bypass flag and store mode 3, while both parts keep their values.
  uint32_t modeless = TuneWordWithL(TuneWordWithC(0, 5), 7);
  w->tuner.tuneWord = modeless;
  w->tuner.tunerBypass = 0;
  ReadTnePar(w);
  EXPECT_EQ(w->tuner.tuneWord.load(), modeless | TUNE_MODE_BYPASS);
  EXPECT_EQ(w->tuner.tunerBypass.load(), 1);
  EXPECT_EQ(w->tuner.tuneMode.load(), 3);
  EXPECT_EQ(w->tuner.tuneC.load(), 5);
  EXPECT_EQ(w->tuner.tuneL.load(), 7);
}

// Two threads stepping the word and a plain counter under the flag: with a
// flag that let two holders in, increments would be lost.
TEST_F(TuneWord, TheBusyFlagLetsOneHolderInAtATime) {
  constexpr int ROUNDS = 20000;
  int counter = 0;
  auto worker = [&](int c) {
    for (int i = 0; i < ROUNDS; i++) {
      // The hold lasts for one pass of the loop, so the threads compete for the flag again on each
      // of the 20000 rounds.
      TuneLockHold hold(w);
      counter = counter + 1;
      SetC(w, c);
      SetI(w, c);
      // Between the two setters of the holder nobody else writes.
      EXPECT_EQ(DecodeCapacitaFromTuneval(w->tuner.tuneWord.load()), c);
    }
  };
  // The threads write different values, 100 and 200, so a write that slipped in between shows as
  // the wrong C. Both must be joined before the plain counter is read.
  std::thread a(worker, 100), b(worker, 200);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2 * ROUNDS);
  EXPECT_EQ(w->tuner.tuneLock.load(), 0);
  // The same flag taken and given back by hand: 1 while held, 0 when free. Each wait needs its
  // stop, or the next holder would find the flag still taken.
  WaitSemaforoTuneval(w);
  EXPECT_EQ(w->tuner.tuneLock.load(), 1);
  StopSemaforoTuneval(w);
  EXPECT_EQ(w->tuner.tuneLock.load(), 0);
}
