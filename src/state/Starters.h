// The thread starters, put into the record by main at start-up, so that
// the few lower-level pieces that must start or stop threads (a bank load
// switching the transceiver links, the error recovery restarting the
// remote side, the operator's Retry of the amplifier link) reach them
// without calling up into the start-up unit.
#pragma once

struct Works;

using Starter = void (*)(Works*);

struct ThreadStarters {
  Starter StartThreadLinear = nullptr;
  Starter StartThreadSoket = nullptr;
  Starter StartThreadZOL = nullptr;
  Starter StartThreadAudioWrite = nullptr;
  Starter StartThreadAudioRead = nullptr;
  Starter StartThreadCAT = nullptr;
  Starter StartZolReadFFT = nullptr;
  Starter StartThreadCATserial = nullptr;
  Starter StartThreadLANinfo = nullptr;
  Starter StartThreadCommRemote = nullptr;
  Starter ExitThreadRemote = nullptr;
};

// Calls a starter if main installed it.
inline void callStarter(Starter s, Works* works) {
  if (s != nullptr) s(works);
}
