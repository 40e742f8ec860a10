// The model search through the step machine, with a load behind the fake
// link read through the L network's own physics: the memory's look at the
// start, the keys' and the transmission's rules, and its trace.
#include <cmath>
#include <complex>
#include <string>

#include "TuneFixture.h"
#include "config/TuneProcedure.h"
#include "tuner/LNetwork.h"
#include "tuner/PlanSearch.h"
#include "tuner/TuneControl.h"

namespace {

// 20 m: a capacitive load of 150 ohm, -290 ohm.
float capacitiveOn20(int mode, int c, int l) {
  LNetworkParts parts = LNetworkSteps(c, l);
  double g = LNetworkReflection(LNetworkInput(mode, parts, {150.0, -290.0}, 14200000.0));
  return static_cast<float>(std::min(LNetworkSwr(g), 100.0));
}

}  // namespace

class ModelSearchTest : public TuneTest {
 protected:
  void SetUp() override {
    TuneTest::SetUp();
    w->tuner.tuneProcedure = TUNE_PROCEDURE_MODEL;
    shape = capacitiveOn20;
    tripAbove = 24.0f;
  }
  void storeHere(int mode, int c, int l, uint16_t swr) {
    SaveTuneValsuTabRam(w, TuneMemEntry{1, static_cast<uint8_t>(mode), static_cast<int16_t>(l), static_cast<int16_t>(c), swr},
                        3130, 0);
  }
};

// The stored setting read twice within the margin of its stored SWR ends
// the tune there; read otherwise (worse, or much better: the load is not
// the one stored) the search goes on from it.
TEST_F(ModelSearchTest, AStoredSettingThatReadsAsStoredEndsTheTuneAtOnce) {
  struct {
    const char* name;
    float reading;  // of the stored setting LC C 30, L 120
    uint16_t stored;
    float target;
    bool atOnce;
  } cases[] = {
      {"as stored", 1.52f, 150, 0, true},
      {"as stored, a little better", 1.45f, 150, 0, true},
      {"worse than stored", 1.80f, 150, 0, false},
      {"much better than stored", 1.10f, 150, 0, false},
      {"no SWR stored, target met", 1.52f, 0, 1.6f, true},
      {"no SWR stored, no target", 1.52f, 0, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    clearErr();
    seen.clear();
    w->tuner.swrEscAutoTune = k.target;
    storeHere(LC, 30, 120, k.stored);
    table = {{{LC, 30, 120}, k.reading}};
    begin(MODEL_STEP_FIRST, TUNE_WORD_DEFAULT);
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].c, 30);
    EXPECT_EQ(seen[0].l, 120);
    if (k.atOnce) {
      EXPECT_EQ(seen[1].c, 30);
      EXPECT_EQ(seen.size(), 2u);
      EXPECT_EQ(w->tuner.tuneWord.load(), tuneWordOf(LC, 30, 120));
      EXPECT_NE(err().find("----> M memory as stored"), std::string::npos);
      EXPECT_EQ(stored().swr, static_cast<uint16_t>(std::lround(k.reading * 100)));
    } else {
      EXPECT_GT(seen.size(), 2u);
      EXPECT_EQ(err().find("memory as stored"), std::string::npos);
      EXPECT_LT(swrOf(w->tuner.tuneWord.load()), 1.1f);
    }
  }
}

// The search ends on a confirmed reading: its last word is read twice, and
// what it stores is the SWR read there with the setting.
TEST_F(ModelSearchTest, EndsOnAConfirmedReadingAndStoresItWithItsSwr) {
  begin(MODEL_STEP_FIRST, TUNE_WORD_DEFAULT);
  run();
  EXPECT_EQ(w->tuner.tuneState.load(), 0);
  EXPECT_LE(seen.size(), 20u);
  float end = swrOf(w->tuner.tuneWord.load());
  EXPECT_LT(end, 1.1f);
  int reads = 0;
  for (const Seen& s : seen) reads += tuneWordOf(s.mode, s.c, s.l) == w->tuner.tuneWord.load();
  EXPECT_GE(reads, 2);
  TuneMemEntry e = stored();
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.swr, static_cast<uint16_t>(std::lround(end * 100)));
  for (const char* line : {"--------------------  start model search\n", "----> M\n", "END MODEL SEARCH",
                           "-704) Err 0 SWR "})
    EXPECT_NE(err().find(line), std::string::npos) << line;
}

TEST_F(ModelSearchTest, KeyAndLostTransmissionEndWithoutStoring) {
  for (int event : {0, 2}) {
    SCOPED_TRACE(event);
    for (auto& e : w->tuner.tuneMem[0]) e = TuneMemEntry{};
    clearErr();
    seen.clear();
    w->trx.modeWorkIdx = event == 2 ? 1 : 0;
    w->trx.trxTransmitting = 1;
    begin(MODEL_STEP_FIRST, TUNE_WORD_DEFAULT);
    while (w->tuner.tuneState.load() != 0 && seen.size() < 3) call();
    ASSERT_NE(w->tuner.tuneState.load(), 0);
    if (event == 0) GoTune(w);
    if (event == 2) w->trx.trxTransmitting = 0;
    run();
    EXPECT_EQ(w->tuner.tuneState.load(), 0);
    EXPECT_EQ(stored().valid, 0);
    EXPECT_EQ(seen.size(), event == 0 ? 3u : 4u);
    EXPECT_NE(err().find(event == 0 ? "esc tune TUNEMENU\n" : "esc tune TUNEMENU Da ZOL\n"), std::string::npos);
  }
  w->trx.modeWorkIdx = 0;
}
