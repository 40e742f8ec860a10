// The step machine against a table of SWR per network, C and L.
#include <algorithm>
#include <cmath>

#include "TuneFixture.h"
#include "alarms/ErrorList.h"
#include "state/AmpCodes.h"
#include "state/ErrorCodes.h"

namespace {

// A valley with its bottom (SWR 1.2, above the 1.1 that ends a search with
// the target off) at LC, C 270, L 120, within reach of the local searches
// from the coarse sample C 256, L 128; the CL network is worse everywhere.
float valley(int mode, int c, int l) {
  float d = std::hypot(static_cast<float>(c - 270) / 10.0f, static_cast<float>(l - 120) / 4.0f);
  return (mode == LC ? 1.2f : 2.7f) + d;
}

// Rising away from C 100, L 50 in every direction.
float slope(int, int c, int l) { return 2.5f + 0.01f * static_cast<float>(std::abs(c - 100) + std::abs(l - 50)); }

}  // namespace

TEST_F(TuneTest, CompleteProcedureWalksTheCoarseGridOfBothNetworksInOrder) {
  shape = valley;
  begin(400, TUNE_WORD_DEFAULT);
  run();
  std::vector<std::pair<int, int>> grid = {{0, 0}};
  for (int c : {1, 2, 4, 8, 16, 32, 64, 128, 256, 511})
    for (int l : {4, 8, 16, 32, 64, 128, 256}) grid.push_back({c, l});
  for (int mode : {LC, CL}) {
    std::vector<std::pair<int, int>> got;
    for (const Seen& s : seen)
      if (s.step >= 404 && s.step <= 408 && s.mode == mode) got.push_back({s.c, s.l});
    EXPECT_EQ(got, grid) << "network " << mode;
  }
  // Each sample's trace line, byte for byte, on a line of its own.
  char line[96];
  snprintf(line, sizeof line, "0-404) Err 0 SWR %05.2f FWD 50.00 L 0000 C 0000 T 00040000  A \n", valley(LC, 0, 0));
  EXPECT_NE(err().find(line), std::string::npos);
  snprintf(line, sizeof line, "70-405) Err 0 SWR %05.2f FWD 50.00 L 0256 C 0511 T 0034d554  A \n", valley(LC, 511, 256));
  EXPECT_NE(err().find(line), std::string::npos);
  EXPECT_NE(err().find("----> A\n"), std::string::npos);
  EXPECT_NE(err().find("----> B\n"), std::string::npos);
}

TEST_F(TuneTest, CompleteProcedureEndsAtTheValleysBottomAndStoresIt) {
  shape = valley;
  begin(400, TUNE_WORD_DEFAULT);
  run();
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(LC, 270, 120));
  EXPECT_FLOAT_EQ(w->tuner.tunedSwr.load(), 1.2f);
  TuneMemEntry e = stored();
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.mode, LC);
  EXPECT_EQ(e.c, 270);
  EXPECT_EQ(e.l, 120);
  EXPECT_TRUE(fileHolds(LC, 270, 120));
  EXPECT_EQ(ExistError(w, ERR_TUNE_MAX_SWR), 0);
  // Back to the band's attenuator at the end; the hold-off follows the end.
  EXPECT_NE(err().find("------------ START TUNE FINE 2 \n "), std::string::npos);
  EXPECT_TRUE(w->tuner.tuneFlags.load() & 0x04);
}

// A coarse sample meeting the target ends the tune at once with that
// sample applied and stored, also the very first one of a network, whose
// step used to go on and send C 1, L 4 after the store.
TEST_F(TuneTest, CoarseSampleBelowTheTargetEndsTheTuneWithItAppliedAndStored) {
  struct {
    int mode, c, l;
  } cases[] = {{LC, 0, 0}, {CL, 0, 0}, {LC, 8, 32}, {CL, 511, 256}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "network " << k.mode << " C " << k.c << " L " << k.l);
    table = {{{k.mode, k.c, k.l}, 1.40f}};
    fallback = 3.0f;
    w->tuner.swrEscAutoTune = 1.5f;
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    seen.clear();
    begin(400, TUNE_WORD_DEFAULT);
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    // The word the link sends after the last step is the stored one.
    EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(k.mode, k.c, k.l));
    TuneMemEntry e = stored();
    EXPECT_EQ(e.mode, k.mode);
    EXPECT_EQ(e.c, k.c);
    EXPECT_EQ(e.l, k.l);
    EXPECT_TRUE(fileHolds(k.mode, k.c, k.l));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().c, k.c);
    EXPECT_EQ(seen.back().l, k.l);
  }
  EXPECT_NE(err().find("ESC AUTO TUNE TARGET FOUND! 01.40 ( 1.5000) FOUND -> 01.40!\n"), std::string::npos);
}

// The fine procedure's target test: strict below a set target; with the
// target off (or 1.00, which no reading is below) a reading of 1.1 or less
// ends it. A reading of 0 (no forward power: the meters dropped out) is no
// SWR and never ends it, whatever the target.
TEST_F(TuneTest, FineStepTargetTest) {
  struct {
    float target, reading;
    bool ends;
    const char* trace;
  } cases[] = {
      {1.5f, 1.5f, false, nullptr},
      {1.5f, 1.49f, true, "x-ESC AUTO TUNE TARGET FOUND! 01.49 ( 1.5000) FOUND!\n"},
      {0.0f, 1.05f, true, "y-ESC AUTO TUNE TARGET FOUND! 01.05 ( 0.0000) FOUND!\n"},
      {0.0f, 1.11f, false, nullptr},
      {0.0f, 0.0f, false, nullptr},
      {1.0f, 1.05f, true, "y-ESC AUTO TUNE TARGET FOUND! 01.05 ( 1.0000) FOUND!\n"},
      {1.0f, 0.0f, false, nullptr},
      {1.5f, 0.0f, false, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "target " << k.target << " reading " << k.reading);
    clearErr();
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    // The start (C 100, L 50) reads 2.0; one step up reads the case's value.
    table = {{{CL, 100, 50}, 2.0f}, {{CL, 101, 50}, k.reading}};
    fallback = 2.2f;
    w->tuner.swrEscAutoTune = k.target;
    seen.clear();
    begin(200, tuneWordOf(CL, 100, 50));
    for (int i = 0; i < 8; i++) call();  // 200, 201, three waits, 203, the start sample, then C 101
    ASSERT_EQ(seenAt(204).size(), 2u);
    EXPECT_EQ(seenAt(204)[1].c, 101);
    EXPECT_EQ(w->tuner.tuneState.load() == 0, k.ends);
    if (k.ends) {
      EXPECT_NE(err().find(k.trace), std::string::npos);
      // The best sample is stored: the reading if it counts (above 0), else the start.
      TuneMemEntry e = stored();
      EXPECT_EQ(e.c, k.reading > 0 ? 101 : 100);
    } else {
      EXPECT_EQ(err().find("TARGET FOUND"), std::string::npos);
      // The search goes on as it would have: C up from there.
      call();
      EXPECT_NE(w->tuner.tuneState.load(), 0);
      w->tuner.tuneState = 0;
    }
  }
}

TEST_F(TuneTest, FineCUpStopsAtTheFirstWorseSampleInWholeHundredths) {
  // On L 50 from C 100: 2.000, 1.995 and 1.999 (both 199 hundredths: go on),
  // then 2.004 (200: worse); C 104 is never tried upwards.
  table = {{{CL, 100, 50}, 2.000f}, {{CL, 101, 50}, 1.995f}, {{CL, 102, 50}, 1.999f}, {{CL, 103, 50}, 2.004f},
           {{CL, 104, 50}, 1.2f}};
  shape = slope;
  begin(200, tuneWordOf(CL, 100, 50));
  run();
  std::vector<int> up;
  for (const Seen& s : seenAt(204))
    if (s.l == 50) up.push_back(s.c);
  EXPECT_EQ(up, (std::vector<int>{100, 101, 102, 103}));
  // The search then went down from the start and through L 49 .. 45 and 51 .. 55.
  EXPECT_EQ(seenAt(205).front().c, 100);
  std::vector<int> ls;
  for (const Seen& s : seen)
    if (s.step == 206 || s.step == 207) ls.push_back(s.l);
  EXPECT_EQ(ls, (std::vector<int>{50, 49, 48, 47, 46, 45, 50, 51, 52, 53, 54, 55}));
  TuneMemEntry e = stored();
  EXPECT_EQ(e.c, 101);
  EXPECT_EQ(e.l, 50);
}

TEST_F(TuneTest, FineCUpAt511EndsItsDirectionWithoutSetting512) {
  // 512 would wrap to C 0 in the word's nine bits.
  table = {{{CL, 511, 50}, 2.0f}, {{CL, 0, 50}, 1.3f}};
  fallback = 2.5f;
  begin(200, tuneWordOf(CL, 511, 50));
  run();
  for (const Seen& s : seen) {
    if (s.step == 204 || s.step == 208) {
      EXPECT_NE(s.c, 0) << "step " << s.step;
    }
  }
  ASSERT_FALSE(seenAt(205).empty());
  EXPECT_EQ(seenAt(205).front().c, 511);
}

TEST_F(TuneTest, OnlyCandidatesBelowTenGetALocalSearch) {
  // Candidate 0 at LC C 64 L 64; the next best coarse samples read as the case says.
  struct {
    float second;
    int rounds;
  } cases[] = {{10.0f, 1}, {25.0f, 1}, {9.99f, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "second best " << k.second);
    clearErr();
    table = {{{LC, 64, 64}, 2.0f}};
    fallback = 50.0f;
    if (k.second < 10.0f) {
      table[{LC, 32, 8}] = k.second;  // its own candidate (lowest L bit 3)
      table[{CL, 4, 16}] = k.second;  // and another
    } else {
      table[{LC, 32, 8}] = k.second;
    }
    begin(400, TUNE_WORD_DEFAULT);
    run();
    std::string e = err();
    int rounds = 0;
    for (size_t p = e.find("START : SWRstart"); p != std::string::npos; p = e.find("START : SWRstart", p + 1)) rounds++;
    // One start per local search, and one for the closing fine procedure (two lines: 200 and 203).
    EXPECT_EQ(rounds - 2, k.rounds);
    EXPECT_EQ(e.find("NEXT TUNE FINE") != std::string::npos, k.rounds > 1);
    EXPECT_EQ(w->tuner.tuneWord.load() & TUNE_MODE_LC, TUNE_MODE_LC);
  }
}

TEST_F(TuneTest, TimeOutEndsTheTuneWithTheBestAppliedNotStored) {
  struct {
    float target;
    int error;
  } cases[] = {{0.0f, ERR_TUNE_TIMEOUT}, {1.05f, ERR_TUNE_SWR}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "target " << k.target);
    DeleteErrore(w, ERR_TUNE_TIMEOUT);
    DeleteErrore(w, ERR_TUNE_SWR);
    drain();
    clearErr();
    shape = valley;
    w->tuner.swrEscAutoTune = k.target;
    w->tuner.autoTuneMaxCicli = 4;  // 100 samples
    w->amp.bandThresholds[0] = 4095;
    w->amp.bandThresholds[2] = 4095;
    w->amp.thresholdRow = 0;
    seen.clear();
    begin(400, TUNE_WORD_DEFAULT);
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    // The count restarts with each network's coarse search, so the 71 of
    // the second and 30 of the local search make the 101st.
    EXPECT_EQ(seen.size(), 71u + 71u + 30u);
    EXPECT_GE(seen.back().step, 451);
    EXPECT_LE(seen.back().step, 454);
    EXPECT_NE(err().find("101 max cicli-> esco\n"), std::string::npos);
    EXPECT_EQ(ExistError(w, k.error), 1);
    EXPECT_EQ(stored().valid, 0);
    // The band's attenuator, the band's thresholds at once (the input's had
    // been opened to 4095 for the tune), then the protection on.
    EXPECT_EQ(pending(),
              (std::vector<int>{LIN_SET_ATTENUATOR, LIN_SET_THRESHOLDS, LIN_PROTECT_ON, LIN_SET_ATTENUATOR_MAX}));
    // The best of the samples taken is applied.
    float best = 999.0f;
    for (const Seen& s : seen) best = std::min(best, valley(s.mode, s.c, s.l));
    EXPECT_FLOAT_EQ(swrOf(w->tuner.tuneWord.load()), best);
    EXPECT_FLOAT_EQ(w->tuner.tunedSwr.load(), best);
    // Without calibration rows the band's thresholds are the defaults.
    EXPECT_EQ(w->amp.bandThresholds[2].load(), 1500);
  }
}

TEST_F(TuneTest, ProtectionTripCountsAsSwr100AndTheSearchGoesOn) {
  shape = valley;
  tripAbove = 8.0f;
  begin(400, TUNE_WORD_DEFAULT);
  int states2 = 0;
  for (int i = 0; i < 300 && w->tuner.tuneState.load() != 0; i++) {
    call();
    if (w->tuner.tuneState.load() == 2) states2++;
  }
  run();
  EXPECT_GT(states2, 0);
  EXPECT_NE(err().find("Err 1 SWR 100.00"), std::string::npos);
  EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(LC, 270, 120));
  EXPECT_EQ(stored().c, 270);
}

TEST_F(TuneTest, NoInputPowerWithin31WaitsEndsTheTune) {
  struct {
    int step;
    bool stored;
  } cases[] = {{400, false}, {200, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "procedure " << k.step);
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    DeleteErrore(w, ERR_TUNE_MAX_SWR);
    clearErr();
    rawIn = 30;  // not above 30
    fallback = 2.0f;
    seen.clear();
    begin(k.step, tuneWordOf(CL, 20, 20));
    int calls = run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(calls, 2 + 31 + 1);  // start, first wait, 31 waits, the end
    EXPECT_NE(err().find("ERRORE TUNE PWR IN!!!\n "), std::string::npos);
    EXPECT_NE(err().find("wait tune... 31 (3)\n "), std::string::npos);
    // The complete procedure has no best to store; the fine one keeps its start.
    EXPECT_EQ(stored().valid != 0, k.stored);
    EXPECT_EQ(ExistError(w, ERR_TUNE_MAX_SWR), k.stored ? 0 : 1);
  }
}

TEST_F(TuneTest, InputPowerNeedsThreeReadingsAboveThirty) {
  fallback = 2.0f;
  begin(200, tuneWordOf(CL, 20, 20));
  call();  // 200
  call();  // 201
  EXPECT_EQ(w->tuner.tuneStep.load(), 202);
  for (int raw : {31, 0, 31, 30, 31}) {
    rawIn = raw;
    call();
  }
  EXPECT_EQ(w->tuner.tuneStep.load(), 203);
  EXPECT_TRUE(w->ui.operatorMsgFlags.load() & 0x80);
  call();
  EXPECT_FALSE(w->ui.operatorMsgFlags.load() & 0x80);
}

TEST_F(TuneTest, DrainingStartCommandsHoldTheSearchBack) {
  fallback = 2.0f;
  begin(400, TUNE_WORD_DEFAULT);
  w->amp.cmdQueueDrain = 1;
  TuneTask(w);
  EXPECT_EQ(w->tuner.tuneStep.load(), 400);
  cnttune = 10000;  // not even the time-out runs
  TuneTask(w);
  EXPECT_EQ(w->tuner.tuneState.load(), 1);
  cnttune = 0;
}
