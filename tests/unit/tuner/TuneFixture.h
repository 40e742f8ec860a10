// A station for the search's tests with a small fake of the link: the SWR
// of each word comes from a table (per network, C and L, with a default
// for every other word), and each call of the step machine sees the SWR
// of the word the previous call left, as the link would show it. The
// search's pauses take no time.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "StationTest.h"
#include "platform/Log.h"
#include "state/CmdRing.h"
#include "state/Works.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneSearch.h"
#include "tuner/TuneWord.h"

inline constexpr int LC = 2;
inline constexpr int CL = 1;

inline uint32_t tuneWordOf(int mode, int c, int l) {
  uint32_t bit = mode == CL ? TUNE_MODE_CL : mode == LC ? TUNE_MODE_LC : TUNE_MODE_BYPASS;
  return TuneWordWithL(TuneWordWithC(bit, c), l);
}

struct Seen {
  int step, mode, c, l;
};

class TuneTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    SetTuneSleeper([](unsigned) {});
    w->alarms.startupMute = 0;
    w->trx.modeWorkIdx = 0;
    w->tuner.autoTuneMode = 1;
    w->tuner.autoTuneMaxCicli = 0;
    w->tuner.swrEscAutoTune = 0;
    w->core.frequency = 14200000;  // slot 3130
    w->amp.antenna = 0;
    w->config.numBanco = 0;
  }
  void TearDown() override {
    SetTuneSleeper(nullptr);
    StationTest::TearDown();
  }

  // The SWR the fake link shows for a word.
  float swrOf(uint32_t word) const {
    int mode = DecodeModoFromTuneval(word);
    auto it = table.find({mode, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word)});
    if (it != table.end()) return it->second;
    return shape ? shape(mode, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word)) : fallback;
  }

  // The readings of one status answer for the word the tuner holds.
  void reading() {
    float s = swrOf(w->tuner.tuneWord.load());
    w->amp.swr = s;
    w->amp.powerFwd = s == 0.0f ? 0.0f : fwd;
    w->amp.rawIn = static_cast<uint16_t>(rawIn);
    w->amp.statusFlags[1] = tripAbove > 0 && s > tripAbove ? 0x02 : 0x00;
  }

  // One status answer and the step after it, as the link runs them: the
  // settle poll and the protection clear take the tune back to state 1.
  void call() {
    // The queued start commands have gone out.
    w->amp.cmdQueueDrain = 0;
    if (w->tuner.tuneState.load() == 2 || w->tuner.tuneState.load() == 3) w->tuner.tuneState = 1;
    reading();
    if (w->amp.swr.load() <= 10.0f) w->tuner.tuneState = 3;
    int stepBefore = w->tuner.tuneStep.load();
    int samples = tuneSamplesTaken;
    uint32_t word = w->tuner.tuneWord.load();
    TuneTask(w);
    if (tuneSamplesTaken != samples)
      seen.push_back({stepBefore, DecodeModoFromTuneval(word), DecodeCapacitaFromTuneval(word),
                      DecodeInduttanzaFromTuneval(word)});
  }

  // Calls until the tune ends (or max calls); the number of calls.
  int run(int max = 5000) {
    int n = 0;
    while (w->tuner.tuneState.load() != 0 && n < max) {
      call();
      n++;
    }
    return n;
  }

  // A tune started the way the step machine is handed one.
  void begin(int step, uint32_t word) {
    w->tuner.tuneWord = word;
    ReadTnePar(w);
    tuneSamplesTaken = 0;
    w->tuner.tuneStep = step;
    w->tuner.tuneState = 1;
    reading();
  }

  // The stored entry of the current frequency's slot (antenna 1).
  TuneMemEntry stored() const { return LoadTuneValFromTabRam(w, 3130, 0); }
  bool fileHolds(int mode, int c, int l) const {
    char line[64];
    snprintf(line, sizeof line, "3130 14200000 1 %d %d %d\n", mode, l, c);
    return root.read("opt/set/atu_ant1.txt").find(line) != std::string::npos;
  }
  std::vector<Seen> seenAt(int step) const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.step == step) out.push_back(s);
    return out;
  }

  std::map<std::tuple<int, int, int>, float> table;
  float (*shape)(int mode, int c, int l) = nullptr;
  float fallback = 3.0f;
  float fwd = 50.0f;
  int rawIn = 500;
  float tripAbove = 0;
  std::vector<Seen> seen;
};
