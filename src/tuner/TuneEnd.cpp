/*
 * Puts the best sample of a search on the tuner and closes the tune, whether it finished or was
 * stopped. TuneEnd must come before an end that stores, because the memory entry is built from the
 * tuner's current word, not from the best sample. Both run under the recursive search lock, with
 * the busy flag held only while the tuner's setting is written.
 */
#include "tuner/TuneEnd.h"

#include "alarms/ErrorList.h"
#include "amp/BandLogic.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneMemory.h"
#include "tuner/TuneProgress.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneWord.h"

namespace {

constexpr float STORE_MAX_SWR = 6.0f;
constexpr unsigned END_PAUSE_MS = 1000;
constexpr uint8_t TUNE_FLAG_ENDED = 0x04;
constexpr uint8_t MSG_WAITING_FOR_TUNE = 0x80;

}  // namespace

bool TuneEnabled(Works* works) { return (works->tuner.autoTuneMode.load() & 0x01) != 0; }

// A bit in both clear and set ends up set. A failed exchange reloads old, so the new value is
// built from the latest flags and no other thread's change is lost.
unsigned ChangeTuneFlags(Works* works, unsigned clear, unsigned set) {
  au8& flags = works->tuner.tuneFlags;
  uint8_t old = flags.load();
  while (!flags.compare_exchange_weak(old, static_cast<uint8_t>((old & ~clear) | set))) {
  }
  return old;
}

void TuneEnd(Works* works) {
  std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
  tuneParam = miglioretuneParam;
  {
    TuneLockHold hold(works);
    works->amp.swr = tuneParam.swr;
    works->amp.powerFwd = tuneParam.fwd;
    works->tuner.tuneL = tuneParam.l;
    works->tuner.tuneC = tuneParam.c;
    works->tuner.tuneWord = tuneParam.word;
  }
  works->tuner.tunedSwr = tuneParam.swr;
  trace("miglioretuneParam %d-%d) SWR %05.2f FRW %05.2f L%4d C%4d T %08x %s (==>SWR %05.2f) TuneEnd\n", cnttune,
        works->tuner.tuneStep.load(), tuneParam.swr, tuneParam.fwd, tuneParam.l, tuneParam.c, tuneParam.word,
        TuneNetworkMark(tuneParam.word), works->tuner.tunedSwr.load());
}

namespace {

// The word the tuner held when the tune began (the link thread's and the
// keys' under the search lock).
uint32_t startWord = 0;

void escape(Works* works, int store, unsigned pauseMs, bool withSwr) {
  std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
  // A stopped tune passes through here too, so it can raise the SWR error although nothing is
  // stored.
  if (miglioretuneParam.swr <= STORE_MAX_SWR) {
    if (store == 1)
      InsertTuneToMemWithSwr(works, works->config.numBanco.load(), works->amp.antenna.load(),
                             withSwr ? miglioretuneParam.swr : 0.0f);
  } else {
    AddErrore(works, ERR_TUNE_MAX_SWR);
    trace("------- ERRORE MAX TUNE (%f)\n", static_cast<double>(tuneParam.swr));
  }
  if (pauseMs > 0) TuneSleepMs(pauseMs);
  IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR, works);
  cnttune = 0;
  // The transceiver link sees this bit, sends the return to receive and swaps it for the hold-off.
  if (TuneEnabled(works)) ChangeTuneFlags(works, 0, TUNE_FLAG_ENDED);
  // The band's thresholds go out again in place of the tuning ones (the
  // input-power threshold was opened to 4095 for the tune). Resetting the
  // row alone would wait for the next frequency change, leaving the input
  // unprotected until then, so they are queued now.
  works->amp.thresholdRow = -1;
  SearchCambioSoglie_TS(works);
  trace("------- Esc AutoTune (0x%x)\n", works->tuner.tuneFlags.load());
  EndTuneProgress(works, store);
  // Cleared only after the pause, the queued commands and the progress are done, so GoTune takes
  // the tune as running until then.
  works->tuner.tuneState = 0;
  works->ui.operatorMsgFlags.fetch_and(static_cast<uint8_t>(~MSG_WAITING_FOR_TUNE));
}

}  // namespace

void EscAutoTune(Works* works, int store) { escape(works, store, END_PAUSE_MS, false); }

void EscAutoTuneFast(Works* works, int store) { escape(works, store, 0, true); }

void KeepTuneStartWord(Works* works) {
  std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
  startWord = works->tuner.tuneWord.load();
}

void EscAutoTuneStopped(Works* works) {
  std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
  {
    // The hold ends before escape is called, whose pause of a second would otherwise keep other
    // threads spinning on the flag.
    TuneLockHold hold(works);
    works->tuner.tuneWord = startWord;
    ReadTnePar(works);
  }
  trace("------- tune stopped: back to T %08x\n", startWord);
  escape(works, 0, END_PAUSE_MS, false);
}
