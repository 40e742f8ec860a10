// The tune word: the whole state of the tuner's L network in 32 bits,
// sent to the amplifier as "MT1%08X;". The capacitor step C and the
// inductor step L (0..511 each) are spread over the word bit by bit; the
// network mode takes one of three bits.
//
// None of these sends anything. A caller on another thread changes the
// word between WaitSemaforoTuneval and StopSemaforoTuneval
// (tuner/TuneLock.h) and then queues LIN_SET_TUNE.
#pragma once

#include <cstdint>

struct Works;

inline constexpr uint32_t TUNE_C_MASK = 0x0010D554;
inline constexpr uint32_t TUNE_L_MASK = 0x00282AAA;
inline constexpr uint32_t TUNE_MODE_CL = 0x00800000;      // bit 23, mode 1
inline constexpr uint32_t TUNE_MODE_LC = 0x00040000;      // bit 18, mode 2
inline constexpr uint32_t TUNE_MODE_BYPASS = 0x00010000;  // bit 16, mode 3
inline constexpr uint32_t TUNE_MODE_MASK = TUNE_MODE_CL | TUNE_MODE_LC | TUNE_MODE_BYPASS;

// The two fixed words: CL network with C = L = 0 (no memory), and bypass.
inline constexpr uint32_t TUNE_WORD_DEFAULT = TUNE_MODE_CL;
inline constexpr uint32_t TUNE_WORD_BYPASS = TUNE_MODE_BYPASS;

// Replace the capacitor (SetC) or inductor (SetI) bits of works' tune word
// with the low nine bits of the value; nothing else changes.
void SetC(Works* works, int c);
void SetI(Works* works, int l);
// Stores mode in tuneMode; for 0..3 also sets the mode bit of the word and
// tunerBypass (1 CL, 2 LC, 0 and 3 bypass). 4 or more is only stored.
void SetMode(Works* works, int mode);

// The word's parts: C and L (0..511), and the mode (0 none, 1 CL, 2 LC,
// 3 bypass; two or more mode bits log the word and give 0).
int DecodeCapacitaFromTuneval(uint32_t word);
int DecodeInduttanzaFromTuneval(uint32_t word);
int DecodeModoFromTuneval(uint32_t word);

// The word with its capacitor or inductor bits replaced (pure forms of
// SetC and SetI).
uint32_t TuneWordWithC(uint32_t word, int c);
uint32_t TuneWordWithL(uint32_t word, int l);

// Refreshes tuneC, tuneL and tuneMode from the word; a word without a mode
// bit becomes a bypass word.
void ReadTnePar(Works* works);
