// The USB spectrum thread: finds the maker's transceiver on USB, reads its
// calibration offsets, starts its I/Q stream with four bulk transfers in
// flight and turns one block in statusDivide into a spectrum line for the
// remote client.
#pragma once

#include "state/Types.h"

struct Works;
class UsbBus;
struct UsbTransfer;

inline constexpr int ZOL_TRANSFERS = 4;
inline constexpr int ZOL_TRANSFER_BYTES = 32768;
inline constexpr int ZOL_BLOCK_FLOATS = 8192;
inline constexpr unsigned char ZOL_ENDPOINT = 0x86;
inline constexpr unsigned ZOL_TRANSFER_TIMEOUT_MS = 2000;

// What each of the four transfers carries to its callback.
struct ZolTransferRecord {
  int index = 0;
  UsbTransfer* transfer = nullptr;
  float* out = nullptr;
  const ai32* divide = nullptr;  // works->trx.statusDivide
  Works* works = nullptr;
  int count = ZOL_BLOCK_FLOATS;
};

// Thread entry, on the station's bus (the board's libusb, the bench's
// I/Q device on a station root).
void ZOLRead(Works* works);
// The same thread body over a given bus (tests run it on a scripted one).
void ZOLReadOn(Works* works, UsbBus* bus);
// Completion callback of the four bulk transfers.
void cb_in(UsbTransfer* transfer);
// One block of ZOL_BLOCK_FLOATS floats into a line, sent while a client is
// authorised.
void fftCalc(const float* samples, int count, Works* works);
// The thread's exit, for every failure and the normal end.
void ExitZolread(Works* works);

// The calibration offsets read at start and the scale of the last block.
struct ZolCalibration {
  float globalOffset, lpOffset, attOffset, recalc;
};
ZolCalibration ZolReadCalibration();
