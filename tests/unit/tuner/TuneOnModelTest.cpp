// A whole tune through the controller's link code (send, framing check,
// decoder, poll cycle) against the bench's amplifier model: a 40 m dipole
// on 20 m, mismatched, as the bench's "antenna-model 1 dipole" hangs it.
#include <gtest/gtest.h>

#include "ModelLink.h"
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
