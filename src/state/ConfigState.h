// Tables loaded from the configuration files: band calibration, fan
// curves, the band table of the current bank, receive filters, banks.
#pragma once

#include <vector>

#include "state/Types.h"

// One step of a fan curve: from this heat-sink temperature up, this fan
// percentage.
struct FanCurveRow {
  float temperature;
  int32_t percent;
};

inline constexpr int BAND_ROWS = 11;
inline constexpr int BAND_NAME_SIZE = 8;

// One band of a memory bank's band table.
struct BandRow {
  char name[BAND_NAME_SIZE];  // at most 7 characters
  int32_t fstart;             // Hz, included
  int32_t fstop;              // Hz, included
  uint8_t operate;            // 1: amplifier in line; 0: bypassed
  uint8_t antenna;            // 1..3; 0: no antenna change
  uint8_t atuBypass;          // 1: tuner bypassed; 0: tune memory loaded
  uint8_t attenuator;         // 0..3
  float drive;                // drive value sent to the transceiver
};

inline constexpr int FILTER_ROWS = 8;

// One receive filter: row i is filter i + 1.
struct FilterRow {
  uint32_t fstart;  // Hz, included
  uint32_t fstop;   // Hz, included
  uint8_t enabled;  // 1: may be selected; anything else: not
};

inline constexpr int FILTER_FILES = 10;
inline constexpr int FILTER_FILE_NAME_SIZE = 52;  // 51 characters and the terminator

struct FilterFileEntry {
  char name[FILTER_FILE_NAME_SIZE];
  int32_t position;
};
// One band of config.txt: 21 words. The band runs from fstart up to the
// next row's fstart. A raw meter reading n gives k x (offset + n)^2 watts.
struct ConfigRow {
  uint32_t fstart;
  uint32_t fstop;  // read, not used
  float kF;        // forward
  float kR;        // reflected
  float kI;        // input
  float k5;        // the reflected-power (directivity) correction
  float pwin;      // thresholds: input power W, current A, reflected W, forward W
  float corrente;
  float refl;
  float fwd;
  int32_t x[5];  // read, not used
  int32_t y[5];
  int32_t z;
};
static_assert(sizeof(ConfigRow) == 21 * 4, "21 words per row");

struct ConfigState {
  // Band calibration rows, loaded once at start-up before any thread runs
  // and never changed after; configRows points into configRowStore.
  ConfigRow* configRows = nullptr;
  ai32 configCount{0};
  std::vector<ConfigRow> configRowStore;

  // The three fan curves: 0 "Hi Perf", 1 "SSB", 2 "DIG". Read once at
  // start-up before any thread starts, read-only afterwards; each count
  // is its vector's size.
  std::vector<FanCurveRow> fanCurve;
  ai32 fanCurveCount{0};
  std::vector<FanCurveRow> fanCurveSsb;
  ai32 fanCurveSsbCount{0};
  std::vector<FanCurveRow> fanCurveDig;
  ai32 fanCurveDigCount{0};

  // Band table of the current bank. The front panel rewrites it (bank
  // change, bank save, table edits) while the supervisor reads it, so the
  // rows and their count change only under bandLock; readers take a copy
  // (config/Banks.h).
  std::mutex bandLock;
  BandRow bandTable[BAND_ROWS] = {};
  ai32 bandCount{0};

  // Receive filters. The front panel enables and disables rows while the
  // supervisor chooses from them, so the rows, the choice in filterSel and
  // the file list change only under filterLock.
  std::mutex filterLock;
  FilterRow filterTable[FILTER_ROWS] = {};
  // Row selected on the filter screen (0..7).
  ai32 filterIdx{0};
  // Filter last sent to the amplifier as the bit 1 << row; 0 none.
  au8 filterSel{0};
  // Filter files found on the USB stick.
  FilterFileEntry filterFileNames[FILTER_FILES] = {};
  ai32 filterFileCount{0};
  ai32 filterFileIdx{0};
  // 0 nothing checked, 1 the file is missing or malformed, 2 valid.
  ai32 filterFileResult{0};

  // Memory banks: the current one and how many are in use.
  ai32 numBanco{0};
  ai32 maxBank{0};
};
