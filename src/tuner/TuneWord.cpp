/*
 * Translates between the steps C and L, the network mode and the tuner's 32-bit word. spread and
 * gather walk the same bit tables in opposite directions, so a step of 0 to 511 survives the round
 * trip. SetC, SetI and SetMode replace just their own bits in the shared word, and SetC and SetI
 * leave tuneC and tuneL to the caller; ReadTnePar refreshes the fields from the word.
 */
#include "tuner/TuneWord.h"

#include "platform/Log.h"
#include "state/Works.h"
#include "ui/LabelTable.h"

namespace {

// Word bit of each step bit, least significant step bit first.
constexpr int C_BITS[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int L_BITS[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

constexpr uint32_t maskOf(const int (&bits)[9]) {
  uint32_t m = 0;
  for (int b : bits) m |= 1u << b;
  return m;
}
// Compares only the sets of bits, so two entries swapped within a table would still compile.
static_assert(maskOf(C_BITS) == TUNE_C_MASK && maskOf(L_BITS) == TUNE_L_MASK, "tune word layout");

// Bits above the ninth are dropped, so 512 becomes 0. For C 5, step bits 0 and 2 set word bits 15
// and 4, giving 0x8010.
uint32_t spread(int value, const int (&bits)[9]) {
  uint32_t v = static_cast<uint32_t>(value) & 0x1FF;
  uint32_t out = 0;
  for (int i = 0; i < 9; i++)
    if (v & (1u << i)) out |= 1u << bits[i];
  return out;
}

int gather(uint32_t word, const int (&bits)[9]) {
  int out = 0;
  for (int i = 0; i < 9; i++)
    if (word & (1u << bits[i])) out |= 1 << i;
  return out;
}

// Each change is one atomic step on the word, so that a reader never sees
// half of it even outside the busy flag.
template <typename F>
void updateWord(Works* works, F change) {
  au32& w = works->tuner.tuneWord;
  uint32_t old = w.load();
  // On failure old is reloaded with the current word and change runs again, so change must have no
  // side effects.
  while (!w.compare_exchange_weak(old, change(old))) {
  }
}

// Screen of the manual tuning page, whose mode key shows the network.
constexpr int SCREEN_MANUAL_TUNE = 4;

}  // namespace

uint32_t TuneWordWithC(uint32_t word, int c) { return (word & ~TUNE_C_MASK) | spread(c, C_BITS); }
uint32_t TuneWordWithL(uint32_t word, int l) { return (word & ~TUNE_L_MASK) | spread(l, L_BITS); }

void SetC(Works* works, int c) {
  updateWord(works, [c](uint32_t w) { return TuneWordWithC(w, c); });
}

void SetI(Works* works, int l) {
  updateWord(works, [l](uint32_t w) { return TuneWordWithL(w, l); });
}

void SetMode(Works* works, int mode) {
  TunerState& t = works->tuner;
  t.tuneMode = static_cast<uint8_t>(mode);
  // Mode 0 also sets the bypass bit but stays 0 in tuneMode, whereas the word then decodes as 3.
  if (mode < 0 || mode > 3) return;
  uint32_t bit = mode == 1 ? TUNE_MODE_CL : mode == 2 ? TUNE_MODE_LC : TUNE_MODE_BYPASS;
  updateWord(works, [bit](uint32_t w) { return (w & ~TUNE_MODE_MASK) | bit; });
  t.tunerBypass = bit == TUNE_MODE_BYPASS ? 1 : 0;
  if (works->ui.screenState.load() == SCREEN_MANUAL_TUNE)
    SetButtonLabel(works, SCREEN_MANUAL_TUNE, 1, 1, mode == 1 ? "CL" : mode == 2 ? " LC" : "ByP");
}

int DecodeCapacitaFromTuneval(uint32_t word) { return gather(word, C_BITS); }
int DecodeInduttanzaFromTuneval(uint32_t word) { return gather(word, L_BITS); }

int DecodeModoFromTuneval(uint32_t word) {
  switch (word & TUNE_MODE_MASK) {
    case 0:
      return 0;
    case TUNE_MODE_CL:
      return 1;
    case TUNE_MODE_LC:
      return 2;
    case TUNE_MODE_BYPASS:
      return 3;
    default:
      trace("DecodeModoFromTuneval -> tune: 0x%x \n", word & TUNE_MODE_MASK);
      return 0;
  }
}

void ReadTnePar(Works* works) {
  TunerState& t = works->tuner;
  uint32_t word = t.tuneWord.load();
  t.tuneC = DecodeCapacitaFromTuneval(word);
  t.tuneL = DecodeInduttanzaFromTuneval(word);
  int mode = DecodeModoFromTuneval(word);
  t.tuneMode = static_cast<uint8_t>(mode);
  // Also reached with two or more mode bits set. Passing 3 rather than 0 makes tuneMode agree with
  // the bypass bit written.
  if (mode == 0) SetMode(works, 3);
}
