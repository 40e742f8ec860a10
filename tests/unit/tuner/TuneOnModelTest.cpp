// A whole tune through the controller's link code (send, framing check,
// decoder, poll cycle) against the bench's amplifier model: a 40 m dipole
// on 20 m, mismatched, as the bench's "antenna-model 1 dipole" hangs it.
#include <gtest/gtest.h>

#include "Bridge.h"
#include "ModelLink.h"
#include "config/TuneProcedure.h"
#include "StationTest.h"
#include "state/AmpCodes.h"
#include "state/Works.h"
#include "tuner/TuneControl.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneWord.h"

namespace {

class TuneOnModel : public StationTest {};

}  // namespace

TEST_F(TuneOnModel, CompleteTuneBringsTheDipoleBelow15AndStoresTheWordSent) {
  ModelLink link(w, 0.00145);
  link.model.setAntennaModel(1, bench::AntennaModel::Dipole);
  link.readyForTune(14200000, TUNE_WORD_DEFAULT);
  ASSERT_GT(link.loadSwr(), 5.0);
  w->tuner.tuneFineRequest = 0;
  StartAutotune(w);
  for (int i = 0; i < 5000 && w->tuner.tuneState.load() != 0; i++) link.exchange();
  ASSERT_EQ(w->tuner.tuneState.load(), 0);
  // The word of the end goes out after the last step.
  for (int i = 0; i < 3; i++) link.exchange();
  EXPECT_LT(link.loadSwr(), 1.5);
  uint32_t word = link.model.tuneWord();
  EXPECT_EQ(word, w->tuner.tuneWord.load());
  TuneMemEntry e = LoadTuneValFromTabRam(w, 3130, 0);
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.mode, DecodeModoFromTuneval(word));
  EXPECT_EQ(e.c, DecodeCapacitaFromTuneval(word));
  EXPECT_EQ(e.l, DecodeInduttanzaFromTuneval(word));
  char line[64];
  snprintf(line, sizeof line, "3130 14200000 1 %d %d %d\n", e.mode, e.l, e.c);
  EXPECT_NE(root.read("opt/set/atu_ant1.txt").find(line), std::string::npos);
  // The PA's protection tripped on the worst words and the search went on.
  EXPECT_NE(err().find(") Err 1 SWR 100.00"), std::string::npos);
  EXPECT_EQ(err().find("ERRORE MAX TUNE"), std::string::npos);
}

// The wide search through the same link on the bench's antennas. The
// dipole on 80 m is too short for this tuner: the best any word gives
// there (every C, L and network tried) is 3.81, and the search must come
// within 0.1 of it.
TEST_F(TuneOnModel, WideSearchComesToTheBestTheTunerGives) {
  struct {
    uint32_t hz;
    bench::AntennaModel antenna;
    double below;
  } cases[] = {{3600000, bench::AntennaModel::Dipole, 3.91},
               {14200000, bench::AntennaModel::Dipole, 1.5},
               {7100000, bench::AntennaModel::Vertical, 1.5}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.hz);
    ModelLink link(w, 0.00145);
    link.model.setAntennaModel(1, k.antenna);
    link.readyForTune(k.hz, TUNE_WORD_DEFAULT);
    ASSERT_GT(link.loadSwr(), 2.0);
    w->tuner.tuneFineRequest = 0;
    w->tuner.tuneProcedure = TUNE_PROCEDURE_WIDE;
    StartAutotune(w);
    for (int i = 0; i < 5000 && w->tuner.tuneState.load() != 0; i++) link.exchange();
    ASSERT_EQ(w->tuner.tuneState.load(), 0);
    // The word of the end goes out after the last step.
    for (int i = 0; i < 3; i++) link.exchange();
    EXPECT_LT(link.loadSwr(), k.below);
    EXPECT_LE(tuneSamplesTaken, 300);
    uint32_t word = link.model.tuneWord();
    EXPECT_EQ(word, w->tuner.tuneWord.load());
    int first, end;
    TuneMemEntry e = LoadTuneValFromTabRam(w, AtuIdxSearch(k.hz, nullptr, nullptr, &first, &end), 0);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.c, DecodeCapacitaFromTuneval(word));
    EXPECT_EQ(e.l, DecodeInduttanzaFromTuneval(word));
  }
}

// The model search through the same link on the bench's dipole, with a
// noisy bridge: below 1.5 in a handful of samples, stored with the SWR it
// read; a second tune on that slot reads the stored setting twice, finds
// it as stored and ends there, without the procedure's second of pause.
TEST_F(TuneOnModel, ModelSearchStoresItsSwrAndASecondTuneEndsAtOnce) {
  ModelLink link(w, 0.00145);
  link.model.setAntennaModel(1, bench::AntennaModel::Dipole);
  bench::BridgeFaults noisy;
  noisy.noise = 0.02;
  link.model.setBridge(noisy);
  w->tuner.tuneFineRequest = 0;
  w->tuner.tuneProcedure = TUNE_PROCEDURE_MODEL;
  int samples[2];
  double seconds[2];
  for (int tune = 0; tune < 2; tune++) {
    SCOPED_TRACE(tune);
    link.readyForTune(14200000, TUNE_WORD_DEFAULT);
    double t0 = link.now();
    StartAutotune(w);
    for (int i = 0; i < 5000 && w->tuner.tuneState.load() != 0; i++) link.exchange();
    ASSERT_EQ(w->tuner.tuneState.load(), 0);
    samples[tune] = tuneSamplesTaken;
    seconds[tune] = link.now() - t0;
    for (int i = 0; i < 3; i++) link.exchange();
    EXPECT_LT(link.loadSwr(), 1.5);
    uint32_t word = link.model.tuneWord();
    EXPECT_EQ(word, w->tuner.tuneWord.load());
    TuneMemEntry e = LoadTuneValFromTabRam(w, 3130, 0);
    EXPECT_EQ(e.c, DecodeCapacitaFromTuneval(word));
    EXPECT_EQ(e.l, DecodeInduttanzaFromTuneval(word));
    EXPECT_NEAR(e.swr / 100.0, link.loadSwr(), 0.05);
    char line[64];
    snprintf(line, sizeof line, "3130 14200000 1 %d %d %d %d\n", e.mode, e.l, e.c, e.swr);
    EXPECT_NE(root.read("opt/set/atu_ant1.txt").find(line), std::string::npos);
  }
  EXPECT_LE(samples[0], 30);
  EXPECT_EQ(samples[1], 2);
  EXPECT_NE(err().find("----> M memory as stored: SWR"), std::string::npos);
  // The link's own clock, no real time: the second tune is its waits and
  // two samples, with no pause at the end.
  EXPECT_LT(seconds[1], 1.0);
  EXPECT_LT(seconds[1], seconds[0]);
}
