// The shared record: one instance, owned by main for the whole run and
// passed by pointer to every thread. One state struct per subsystem; the
// companions (settings record, transceiver parameters, locks) are main's
// too and reached through the pointers here.
#pragma once

#include <mutex>

#include "state/AlarmState.h"
#include "state/AmpState.h"
#include "state/ConfigState.h"
#include "state/CoreState.h"
#include "state/DisplayState.h"
#include "state/Orsasetup.h"
#include "state/RemoteState.h"
#include "state/Starters.h"
#include "state/SysState.h"
#include "state/TrxState.h"
#include "state/TunerState.h"
#include "state/UiState.h"

struct Works {
  CoreState core;
  DisplayState display;
  AmpState amp;
  AlarmState alarms;
  ConfigState config;
  TunerState tuner;
  UiState ui;
  RemoteState remote;
  TrxState trx;
  SysState sys;

  // Companions, set before any thread starts.
  Orsasetup* setup = nullptr;
  TrxParams* trxParams = nullptr;
  TrxSpectrum* trxSpectrum = nullptr;
  std::mutex* sendLock = nullptr;
  std::mutex* paramLock = nullptr;
  std::mutex* spareLock = nullptr;

  ThreadStarters starters;
};

// Everything main owns for the run: the record and its companions, all
// zero-filled at construction.
struct Station {
  Works works;
  Orsasetup setup{};
  TrxParams trxParams{};
  TrxSpectrum trxSpectrum{};
  uint32_t spectrumLines[2][SPECTRUM_ENTRIES] = {};
  std::mutex sendLock;
  std::mutex paramLock;
  std::mutex spareLock;

  // Points the record at its companions and links the spectrum buffers.
  void link();
};
