// The transceiver links: their ports, the work mode (where the operating
// frequency comes from), and the transceiver parameter record with its
// spectrum buffers, owned by main.
#pragma once

#include <mutex>

#include "state/Types.h"

inline constexpr int SPECTRUM_ENTRIES = 1024;

// The transceiver's parameters as decoded from its serial link; 52 signed
// 32-bit fields in this order. Guarded by paramLock.
struct TrxParams {
  int32_t flag0b6;
  int32_t activeVfo;
  int32_t blockVfo;
  int32_t frequency;
  int32_t blockFrequency;
  int32_t vfoFrequency[2];
  int32_t altFrequency;
  int32_t frequencyBefore;
  int32_t frequencyCopy;
  int32_t flag9b6;
  int32_t useSecondVfo;
  int32_t flag9b4;
  int32_t mode;
  int32_t blockMode;
  int32_t vfoMode[2];
  int32_t volumeSelect;
  int32_t sign10b3;
  int32_t sign10b2;
  int32_t sign10b1;
  int32_t unused21;
  int32_t transmit;
  int32_t squelch;
  int32_t flag12b2;
  int32_t level13;
  int32_t level12lo;
  int32_t level12hi;
  int32_t levelIndex;
  int32_t nr;
  int32_t nb;
  int32_t flag13b5;
  int32_t flag13b4;
  int32_t value16;
  int32_t value17;
  int32_t value18;
  int32_t value19hi;
  int32_t value19lo;
  int32_t att;
  int32_t lp;
  int32_t an;
  int32_t flag20b0;
  int32_t volume;
  int32_t volumeAux;
  int32_t volumeSide;
  int32_t shiftHz;
  int32_t value21;
  int32_t offsetHz;
  int32_t flag11b5;
  int32_t flag11b4;
  int32_t altBlock;
  int32_t flags0b23;
};
static_assert(sizeof(TrxParams) == 52 * 4, "52 fields of 32 bits");

// The two spectrum line buffers of the transceiver link (the second holds
// the display line the plot draws). Guarded by paramLock.
struct TrxSpectrum {
  uint32_t* line[2] = {nullptr, nullptr};
};

// A display line older than the serial link's time-out is no live
// picture of the band any more.
inline constexpr uint64_t DISPLAY_LINE_FRESH_MS = 1500;

struct TrxState {
  // Ports: CAT relay, transceiver serial link, CAT sensing.
  ai32 catFD{-1};
  ai32 serFD{-1};
  ai32 catSerFD{-1};

  // -1 at start; 0 the amplifier's counter, 1 the transceiver's serial
  // link, 2 CAT sensing.
  ai32 modeWorkIdx{0};
  au32 catFrequency{0};
  // Work mode 1: the transceiver's transmit flag, copied each cycle.
  ai32 trxTransmitting{0};
  // One I/Q block in statusDivide is transformed.
  ai32 statusDivide{0};
  // When the serial link last stored a display spectrum line (monotonic
  // ms; 0 before the first): an older line is no live picture.
  std::atomic<uint64_t> displayLineMs{0};

  // Raised by every start of the EXT IO link and of the CAT sensing: a
  // thread runs only while the value it started with is current, so a
  // quick mode change back and forth never leaves two threads on a port.
  ai32 serGeneration{0};
  ai32 catSerGeneration{0};
  // Set by the first parameter block after start, which clears the record.
  au8 paramsStarted{0};

  // The maker's USB ids (/opt/set/usbid.txt, read at start): its vendor,
  // its transceiver and its two receiver models.
  ai32 usbVendor{0};
  ai32 usbTransceiver{0};
  ai32 usbReceiverS1{0};
  ai32 usbReceiverS2{0};
};
