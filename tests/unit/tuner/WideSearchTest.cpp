// The wide search through the step machine, against tables of SWR per
// network, C and L: where it ends, what it stores, and that it keeps the
// keys', the time-out's and the transmission's rules of the other searches.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TuneFixture.h"
#include "alarms/ErrorList.h"
#include "config/TuneProcedure.h"
#include "state/ErrorCodes.h"
#include "tuner/TuneControl.h"
#include "tuner/PlanSearch.h"

namespace {

// A narrow valley between the grid's C values on 20 m: 16 or more away
// from C 82 in the LC network, and everywhere in the CL one, the
// protection trips.
float tripsOnTheGrid(int mode, int c, int l) {
  if (mode != LC) return 60.0f;
  return 1.15f + 0.5f * static_cast<float>(std::abs(c - 82)) + 0.004f * static_cast<float>(std::abs(l - 300));
}

// A capacitive load on 20 m: everywhere the protection trips but along a
// valley of the CL network that starts on the C 0 line (one series L in
// either network) at L 300 and bends up to its bottom at C 120, L 310.
float fromTheC0Line(int mode, int c, int l) {
  if (mode == LC && c > 0) return 60.0f;
  float across = std::abs(static_cast<float>(l) - 300.0f - static_cast<float>(c) / 12.0f);
  return 1.12f + 0.05f * static_cast<float>(std::abs(c - 120)) + 0.4f * across;
}

// 160 m: the match needs large C and L, and the valley is slanted (L
// follows C three to one) and steep across.
float narrowOn160(int mode, int c, int l) {
  if (mode != LC) return 8.0f;
  float across = static_cast<float>(std::abs(l - 460 - 3 * (c - 430)));
  return 1.12f + 0.06f * static_cast<float>(std::abs(c - 430)) + 0.08f * across;
}

// A bowl near the stored setting LC C 100 L 50, its bottom (1.15, above
// the 1.1 that ends a search at once) at C 104, L 56.
float nearStored(int mode, int c, int l) {
  float d = std::hypot(static_cast<float>(c - 104) / 3.0f, static_cast<float>(l - 56) / 5.0f);
  return (mode == LC ? 1.15f : 2.5f) + 0.2f * d;
}

// 15 m, a load of low resistance and high inductive reactance: the LC
// network's only ground free of trips is a thin band past the load's
// resonance at C 5, where L falls as C rises (L (C - 5) = 1400) and a tenth
// of L off it trips. It runs between the points of the grid and of its
// halved gaps; its bottom is at C 9, L 350.
float thinBandOn15(int mode, int c, int l) {
  if (mode != LC || c <= 5) return 60.0f;
  float ideal = 1400.0f / static_cast<float>(c - 5);
  float off = std::abs(static_cast<float>(l) - ideal) / ideal;
  return 1.2f + 0.3f * static_cast<float>(std::abs(c - 9)) + 100.0f * off;
}

// 6 m, a steeper band of the same kind (L (C - 3.6) = 240, a quarter of L
// wide): from C 4 at the top of L, where the grid meets it, to C 5 it falls
// some 340 L steps, to its bottom at L 171.
float steepBandOn6(int mode, int c, int l) {
  if (mode != LC || c <= 3) return 60.0f;
  float ideal = 240.0f / (static_cast<float>(c) - 3.6f);
  float off = std::abs(static_cast<float>(l) - ideal) / ideal;
  return 1.15f + 0.8f * static_cast<float>(std::abs(c - 5)) + 40.0f * off;
}

// 20 m, a capacitive load's long valley in the CL network: from the C 0
// line at L 90 its floor climbs slowly (L 90 + C / 8) to the bottom at C 96,
// L 102, some 0.15 a step of L off it up its walls.
float longValleyOn20(int mode, int c, int l) {
  float floorL = 90.0f + static_cast<float>(c) / 8.0f;
  float along = 1.12f + 0.004f * static_cast<float>(std::abs(c - 96));
  if (mode == LC && c > 0) return 2.0f + 0.15f * std::abs(static_cast<float>(l) - floorL) + 0.05f * static_cast<float>(c);
  return along + 0.15f * std::abs(static_cast<float>(l) - floorL);
}

// Never better than 2: the search runs to its end.
float neverMatched(int mode, int c, int l) {
  return 2.0f + 0.002f * static_cast<float>(std::abs(c - 200) + std::abs(l - 200)) + (mode == CL ? 0.5f : 0.0f);
}

}  // namespace

class WideTest : public TuneTest {
 protected:
  void SetUp() override {
    TuneTest::SetUp();
    w->tuner.tuneProcedure = TUNE_PROCEDURE_WIDE;
  }
  void storeAt(uint32_t hz, int mode, int c, int l) {
    int first, end;
    int slot = AtuIdxSearch(hz, nullptr, nullptr, &first, &end);
    SaveTuneValsuTabRam(w, TuneMemEntry{1, static_cast<uint8_t>(mode), static_cast<int16_t>(l), static_cast<int16_t>(c)},
                        slot, 0);
  }
  TuneMemEntry storedAt(uint32_t hz) const {
    int first, end;
    return LoadTuneValFromTabRam(w, AtuIdxSearch(hz, nullptr, nullptr, &first, &end), 0);
  }
};

TEST_F(WideTest, EndsAtTheMatchAndStoresIt) {
  struct {
    const char* name;
    uint32_t hz;
    float (*shape)(int, int, int);
    float tripAbove;
    bool stored;
    int mode, c, l;
    float swr;
    int maxSamples;
  } cases[] = {
      // Every point of the first grid trips; its C gaps halved, one reads.
      {"all coarse readings trip", 14200000, tripsOnTheGrid, 12.0f, false, LC, 82, 300, 1.15f, 300},
      {"narrow optimum on 160 m", 1850000, narrowOn160, 25.0f, false, LC, 430, 460, 1.12f, 300},
      // The grid and the stored memory see only trips: the C 0 line finds
      // the valley's start, the other network its bottom.
      {"all trips but a valley from the C 0 line", 14200000, fromTheC0Line, 12.0f, false, CL, 120, 310, 1.12f, 300},
      // Every point of the grids and of the C 0 line trips; the ladder meets
      // the band, the walk along it its bottom.
      {"all trips but a thin band on 15 m", 21150000, thinBandOn15, 12.0f, false, LC, 9, 350, 1.2f, 400},
      // The walk along it takes more than eight columns or rows a side.
      {"a long valley on 20 m", 14194000, longValleyOn20, 12.0f, false, CL, 96, 102, 1.12f, 400},
      // The next C column trips more than 256 L steps either way of the
      // last floor: its own is looked for further along it.
      {"a band falling steeply on 6 m", 50191000, steepBandOn6, 12.0f, false, LC, 5, 171, steepBandOn6(LC, 5, 171), 400},
      // The stored setting itself reads 1.05: one sample, nothing else.
      {"already matched by the stored word", 14200000, nullptr, 0.0f, true, LC, 100, 50, 1.05f, 1},
      {"near the stored word", 14200000, nearStored, 0.0f, true, LC, 104, 56, 1.15f, 300},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    seen.clear();
    clearErr();
    w->core.frequency = k.hz;
    shape = k.shape;
    table.clear();
    fallback = 3.0f;
    if (k.shape == nullptr) table = {{{LC, 100, 50}, 1.05f}};
    tripAbove = k.tripAbove;
    if (k.stored) storeAt(k.hz, LC, 100, 50);
    begin(WIDE_STEP_FIRST, TUNE_WORD_DEFAULT);
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(k.mode, k.c, k.l));
    EXPECT_FLOAT_EQ(w->tuner.tunedSwr.load(), k.swr);
    EXPECT_LE(static_cast<int>(seen.size()), k.maxSamples);
    TuneMemEntry e = storedAt(k.hz);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.mode, k.mode);
    EXPECT_EQ(e.c, k.c);
    EXPECT_EQ(e.l, k.l);
    EXPECT_EQ(ExistError(w, ERR_TUNE_MAX_SWR), 0);
    // The stored setting is the first sample taken.
    if (k.stored) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front().mode, LC);
      EXPECT_EQ(seen.front().c, 100);
      EXPECT_EQ(seen.front().l, 50);
      EXPECT_NE(err().find("----> W from memory L  50 C 100  A \n"), std::string::npos);
    }
  }
  // A trip is a sample like any other, with the trace line of every search.
  EXPECT_NE(err().find("-604) Err 0 SWR 01.15 FWD 50.00 L 0056 C 0104 T "), std::string::npos);
}

// Where every reading trips, none tells one word from another: the search
// ends on the tuner at rest (C 0, L 0: the load as it is, where the complete
// procedure ends too), not on the first word it tried, which is the slot's
// memory and may be another load's.
TEST_F(WideTest, NothingReadsEndsOnTheTunerAtRest) {
  fallback = 60.0f;
  tripAbove = 12.0f;
  storeAt(14200000, CL, 200, 300);
  begin(WIDE_STEP_FIRST, TUNE_WORD_DEFAULT);
  run();
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().mode, CL);
  EXPECT_EQ(seen.front().c, 200);
  EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(LC, 0, 0));
  EXPECT_FLOAT_EQ(w->tuner.tunedSwr.load(), 100.0f);
  // Not stored: the slot keeps its memory, and the tune's error is raised.
  TuneMemEntry e = storedAt(14200000);
  EXPECT_EQ(e.mode, CL);
  EXPECT_EQ(e.c, 200);
  EXPECT_EQ(e.l, 300);
  EXPECT_EQ(ExistError(w, ERR_TUNE_MAX_SWR), 1);
}

// A steep valley on 20 m whose floor the grid's point LC C 17, L 87 misses
// by one L step: it reads 1.09, the floor at L 86 reads 1.03. With the
// target off the neighbours of a match are measured before the end, unless
// it reads 1.05 or less; a target set, or the slot's stored setting, ends
// the search at once.
TEST_F(WideTest, AMatchOffTheFloorIsLookedRoundWithTheTargetOff) {
  struct {
    const char* name;
    float target;
    bool stored;   // the grid's point is also the slot's memory
    float atGrid;  // its reading
    int endL;
    float swr;
  } cases[] = {
      {"target off", 0.0f, false, 1.09f, 86, 1.03f},
      {"target off, close to 1.0 already", 0.0f, false, 1.04f, 87, 1.04f},
      {"target set", 1.2f, false, 1.09f, 87, 1.09f},
      {"the stored setting", 0.0f, true, 1.09f, 87, 1.09f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    seen.clear();
    table = {{{LC, 17, 87}, k.atGrid}, {{LC, 17, 86}, 1.03f}};
    fallback = 3.0f;
    w->tuner.swrEscAutoTune = k.target;
    if (k.stored) storeAt(14200000, LC, 17, 87);
    begin(WIDE_STEP_FIRST, TUNE_WORD_DEFAULT);
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(LC, 17, k.endL));
    EXPECT_FLOAT_EQ(w->tuner.tunedSwr.load(), k.swr);
    EXPECT_EQ(storedAt(14200000).l, k.endL);
    ASSERT_FALSE(seen.empty());
    // Nothing after the grid's point but its neighbours, if any.
    size_t at = 0;
    while (at < seen.size() && !(seen[at].mode == LC && seen[at].c == 17 && seen[at].l == 87)) at++;
    ASSERT_LT(at, seen.size());
    for (size_t i = at + 1; i < seen.size(); i++)
      EXPECT_EQ(std::abs(seen[i].c - 17) + std::abs(seen[i].l - 87), 1);
    EXPECT_EQ(seen.size() - at - 1, k.endL == 86 ? 4u : 0u);
  }
  w->tuner.swrEscAutoTune = 0;
}

TEST_F(WideTest, TraceLinesAndTripsAsTheOtherSearchesHaveThem) {
  shape = tripsOnTheGrid;
  tripAbove = 12.0f;
  begin(WIDE_STEP_FIRST, TUNE_WORD_DEFAULT);
  int trips = 0;
  while (w->tuner.tuneState.load() != 0 && seen.size() < 2000) {
    call();
    if (w->tuner.tuneState.load() == 2) trips++;
  }
  EXPECT_GT(trips, 0);
  std::string e = err();
  EXPECT_NE(e.find("--------------------  start wide search\n"), std::string::npos);
  EXPECT_NE(e.find("----> W\n"), std::string::npos);
  // The first sample: LC, C 0, L 0, tripped.
  EXPECT_NE(e.find("0-604) Err 1 SWR 100.00 FWD 50.00 L 0000 C 0000 T 00040000  A "), std::string::npos);
  EXPECT_NE(e.find("------------ END WIDE SEARCH "), std::string::npos);
  EXPECT_NE(e.find("miglioretuneParam "), std::string::npos);
  EXPECT_NE(e.find("------- Esc AutoTune ("), std::string::npos);
}

TEST_F(WideTest, KeyTimeOutAndLostTransmissionEndWithoutStoring) {
  struct {
    const char* name;
    int calls;     // samples before the event
    int event;     // 0 the key, 1 the time-out, 2 the transmission stops
    int error;     // raised, or 0
  } cases[] = {
      {"tune key pressed again", 30, 0, 0},
      {"time-out of 100 samples", 0, 1, ERR_TUNE_TIMEOUT},
      {"transceiver stops in work mode 1", 30, 2, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    DeleteErrore(w, ERR_TUNE_TIMEOUT);
    clearErr();
    seen.clear();
    shape = neverMatched;
    w->tuner.autoTuneMaxCicli = k.event == 1 ? 4 : 0;
    w->trx.modeWorkIdx = k.event == 2 ? 1 : 0;
    w->trx.trxTransmitting = 1;
    begin(WIDE_STEP_FIRST, TUNE_WORD_DEFAULT);
    while (w->tuner.tuneState.load() != 0 && static_cast<int>(seen.size()) < k.calls) call();
    ASSERT_NE(w->tuner.tuneState.load(), 0);
    if (k.event == 0) GoTune(w);
    if (k.event == 2) w->trx.trxTransmitting = 0;
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_EQ(storedAt(w->core.frequency.load()).valid, 0);
    if (k.event == 0) {
      EXPECT_EQ(seen.size(), 30u);
      EXPECT_NE(err().find("esc tune TUNEMENU\n"), std::string::npos);
    }
    if (k.event == 1) {
      EXPECT_EQ(seen.size(), 101u);
      EXPECT_NE(err().find("101 max cicli-> esco\n"), std::string::npos);
      // The best of the samples taken is applied.
      EXPECT_FLOAT_EQ(w->tuner.tunedSwr.load(), miglioretuneParam.swr);
      EXPECT_FLOAT_EQ(swrOf(w->tuner.tuneWord.load()), miglioretuneParam.swr);
    }
    if (k.event == 2) {
      EXPECT_EQ(seen.size(), 31u);
      EXPECT_NE(err().find("esc tune TUNEMENU Da ZOL\n"), std::string::npos);
    }
    EXPECT_EQ(k.error != 0 ? ExistError(w, k.error) : 0, k.error != 0 ? 1 : 0);
  }
  w->trx.modeWorkIdx = 0;
}

TEST_F(WideTest, NoInputPowerEndsLikeTheCompleteProcedure) {
  rawIn = 30;
  fallback = 2.0f;
  begin(WIDE_STEP_FIRST, tuneWordOf(CL, 20, 20));
  int calls = run();
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(calls, 2 + 31 + 1);
  EXPECT_NE(err().find("ERRORE TUNE PWR IN!!!\n "), std::string::npos);
  EXPECT_EQ(ExistError(w, ERR_TUNE_MAX_SWR), 1);
}

// The setting: TUNE runs the search it names, TUNE F the fine procedure
// whatever it says; the file holds one word and a strange one means the
// complete procedure.
TEST_F(WideTest, TheSettingChoosesWhatTuneRuns) {
  struct {
    int procedure, fine, step;
  } starts[] = {{TUNE_PROCEDURE_WIDE, 0, WIDE_STEP_FIRST},
                {TUNE_PROCEDURE_WIDE, 1, 200},
                {TUNE_PROCEDURE_MODEL, 0, MODEL_STEP_FIRST},
                {TUNE_PROCEDURE_MODEL, 1, 200},
                {TUNE_PROCEDURE_COMPLETE, 0, 400}};
  for (const auto& k : starts) {
    w->tuner.tuneProcedure = static_cast<uint8_t>(k.procedure);
    w->tuner.tuneFineRequest = static_cast<uint8_t>(k.fine);
    w->tuner.tuneState = 0;
    StartAutotune(w);
    EXPECT_EQ(w->tuner.tuneStep.load(), k.step) << k.procedure << " " << k.fine;
  }
  EXPECT_NE(err().find("TUNE WIDE------------"), std::string::npos);
  EXPECT_NE(err().find("TUNE MODEL------------"), std::string::npos);

  struct {
    const char* content;
    int procedure;
  } files[] = {{"wide\n", TUNE_PROCEDURE_WIDE},
               {"wide \r\n", TUNE_PROCEDURE_WIDE},
               {"complete\n", TUNE_PROCEDURE_COMPLETE},
               {"model\n", TUNE_PROCEDURE_MODEL},
               {"WIDE\n", TUNE_PROCEDURE_COMPLETE},
               {"", TUNE_PROCEDURE_COMPLETE}};
  for (const auto& f : files) {
    root.write("opt/set/tune_search.txt", f.content);
    w->tuner.tuneProcedure = 7;
    LoadTuneProcedure(w);
    EXPECT_EQ(w->tuner.tuneProcedure.load(), f.procedure) << f.content;
  }
  ::remove(root.path("opt/set/tune_search.txt").c_str());
  w->tuner.tuneProcedure = 7;
  LoadTuneProcedure(w);
  EXPECT_EQ(w->tuner.tuneProcedure.load(), TUNE_PROCEDURE_COMPLETE);

  for (auto [procedure, word] : {std::pair{TUNE_PROCEDURE_WIDE, "wide\n"}, std::pair{TUNE_PROCEDURE_MODEL, "model\n"}}) {
    w->tuner.tuneProcedure = static_cast<uint8_t>(procedure);
    ASSERT_EQ(SaveTuneProcedure(w), 0);
    EXPECT_EQ(root.read("opt/set/tune_search.txt"), word);
    w->tuner.tuneProcedure = 0;
    LoadTuneProcedure(w);
    EXPECT_EQ(w->tuner.tuneProcedure.load(), procedure);
  }
}
