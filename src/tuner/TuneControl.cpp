/*
 * Starts a tune, watches over it and cuts it short by writing the shared tuner state and queueing
 * commands; the search steps run elsewhere. The front-panel, supervisor and transceiver-link
 * threads hand work to each other through the bits of tuneFlags. A key start in work mode 1 sets
 * KEY_STARTED, the supervisor then raises ASK_CARRIER, and the link sends the request and turns it
 * into CARRIER_ASKED. At the end the link turns ENDED_SEND_RX into HOLD_OFF in the same way, and
 * the supervisor lets that run out.
 */
#include "tuner/TuneControl.h"

#include <mutex>

#include "alarms/ErrorList.h"
#include "config/TuneProcedure.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "tuner/TuneEnd.h"
#include "tuner/TuneProgress.h"
#include "tuner/TuneSamples.h"
#include "tuner/PlanSearch.h"
#include "tuner/TuneLock.h"

namespace {

// Tune flags.
constexpr unsigned AUTO_STARTED = 0x02;
// Raised by escape in TuneEnd.cpp under another name for the same bit, so the two values must stay
// equal.
constexpr unsigned ENDED_SEND_RX = 0x04;
constexpr unsigned HOLD_OFF = 0x08;
constexpr unsigned KEY_STARTED = 0x10;
constexpr unsigned ASK_CARRIER = 0x20;
constexpr unsigned CARRIER_ASKED = 0x40;

// Operator messages.
constexpr uint8_t MSG_TUNE_NOT_ENABLED = 0x20;

constexpr int HOLD_OFF_TICKS = 10;
constexpr int CARRIER_TICKS = 31;

bool tunerInstalled(Works* works) { return (works->tuner.tuneEnabled.load() & 0x80) == 0; }

bool queueEmpty(Works* works) { return works->amp.cmdQueueHead.load() == works->amp.cmdQueueTail.load(); }

void resetTicks(TuneTicks& ticks) {
  ticks.mark = 0;
  ticks.count = 0;
}

// Stops a tune from another thread than the link's: the step the link may
// be running finishes first, and the setting in use before the tune goes
// out again.
void stopFromOutside(Works* works) {
  // The search lock comes before the busy flag, as in TuneEnd. It is recursive because
  // EscAutoTuneStopped takes it again; the busy flag is not, so it is taken only after that call
  // has released its own hold.
  std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
  EscAutoTuneStopped(works);
  TuneLockHold hold(works);
  IncPNTIn_CMDLinear(LIN_SET_TUNE, works);
}

}  // namespace

void StartAutotune(Works* works) {
  TunerState& tuner = works->tuner;
  AmpState& amp = works->amp;
  trace("START AUTOTUNE!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
  if (tuner.tunerBypass.load() != 0) {
    ChangeTuneFlags(works, 0, HOLD_OFF);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
    tuneSamplesTaken = 0;
  }
  // Kept before any step can move the word, since a stopped tune puts this one back.
  KeepTuneStartWord(works);
  if (tuner.tuneFineRequest.load() == 1) {
    trace("TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
    tuner.tuneStep = 200;
    StartTuneProgress(works, 'F');
  } else if (tuner.tuneProcedure.load() == TUNE_PROCEDURE_WIDE) {
    trace("TUNE WIDE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
    tuner.tuneStep = WIDE_STEP_FIRST;
    StartTuneProgress(works, 'W');
  } else if (tuner.tuneProcedure.load() == TUNE_PROCEDURE_MODEL) {
    trace("TUNE MODEL------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
    tuner.tuneStep = MODEL_STEP_FIRST;
    StartTuneProgress(works, 'M');
  } else {
    StartTuneProgress(works, 'C');
    char tipo = works->setup != nullptr ? works->setup->AutoTuneTipo.load() : '0';
    trace("TUNE COMPLETE------------ TIPO: %c !!!!!!!!!!!!!!!!!!!!!!!!!!\n ", tipo);
    tuner.tuneStep = 400;
  }
  IncPNTIn_CMDLinear(LIN_PROTECT_ON, works);
  if (amp.statusFlags[0].load() & 0x01) {
    amp.antennaIn = 0;
    IncPNTIn_CMDLinear(LIN_SET_AN, works);
  }
  IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR_TUNE, works);
  // The input-power threshold opens for the tune; the band's comes back at its end.
  amp.bandThresholds[0] = 4095;
  IncPNTIn_CMDLinear(LIN_SET_THRESHOLDS, works);
  tuner.tunerBypass = 0;
  IncPNTIn_CMDLinear(LIN_CLEAR_PROTECTION, works);
  IncPNTIn_CMDLinear(LIN_PROTECT_OFF, works);
  amp.cmdQueueDrain = 1;
  // Set to 1 only once the step number, the start word and the queued commands are in place.
  tuner.tuneState = 1;
  trace("----------------------------------- START AUTO TUNE (%x) %i\n", tuner.tuneFlags.load(), 1);
}

void GoTune(Works* works) {
  TunerState& tuner = works->tuner;
  if (!tunerInstalled(works)) return;
  if (tuner.tuneState.load() != 0) {
    trace("esc tune TUNEMENU\n");
    stopFromOutside(works);
    return;
  }
  trace("c-START TUNE (%x)!!\n", tuner.tuneFlags.load());
  if (!TuneEnabled(works) || (tuner.tuneFlags.load() & HOLD_OFF) != 0) {
    trace("NO TUNE!!\n");
    works->ui.operatorMsgFlags.fetch_or(MSG_TUNE_NOT_ENABLED);
    return;
  }
  StartAutotune(works);
  trace("b-START TUNE %i!!\n", tuner.tuneStep.load());
  if (works->trx.modeWorkIdx.load() == 1) {
    // A CARRIER_ASKED left from an earlier key start would make the supervisor count the carrier
    // as overdue before it was requested. Where a bypassed tuner refused the start, HOLD_OFF is
    // set too, and the supervisor later clears it together with KEY_STARTED.
    ChangeTuneFlags(works, CARRIER_ASKED, KEY_STARTED);
    trace("a-START TUNE!!\n");
  }
}

void VerifyStopAutotune(Works* works) {
  if (works->trx.modeWorkIdx.load() != 1 || works->trx.trxTransmitting.load() != 0) return;
  trace("esc tune TUNEMENU Da ZOL\n");
  // The link sends the word after this step.
  EscAutoTuneStopped(works);
  ChangeTuneFlags(works, 0, HOLD_OFF);
}

void SupervisorTuneTrigger(Works* works, int transmitting, TuneTicks& ticks) {
  TunerState& tuner = works->tuner;
  unsigned flags = tuner.tuneFlags.load();
  int tx = transmitting != 0 ? 1 : 0;
  if (tx == 1 && (flags & (AUTO_STARTED | KEY_STARTED)) == 0) {
    // A transmission with no tune of ours, unless the front panel just
    // asked the transceiver for it or for the return to receive.
    uint8_t hold = tuner.keyTuneHold.load();
    // The hold goes down by one in each such cycle: a hold of 3 lets three transmitting cycles
    // pass, and the fourth starts a tune if no request is pending.
    if (tuner.keyTuneRequest.load() != 0 || hold > 0) {
      if (hold > 0) tuner.keyTuneHold = static_cast<uint8_t>(hold - 1);
      return;
    }
    StartAutotune(works);
    // Set even where the start was refused, so that the next cycle of the same transmission does
    // not start again.
    ChangeTuneFlags(works, 0, AUTO_STARTED);
    resetTicks(ticks);
    return;
  }
  // With both ticks at 0, the mark settles at 1 on the second cycle and the flags clear on the
  // thirteenth, when the count of 12 exceeds 1 + 10.
  if (flags & HOLD_OFF) {
    if (ticks.count > ticks.mark + HOLD_OFF_TICKS) {
      ChangeTuneFlags(works, AUTO_STARTED | HOLD_OFF | KEY_STARTED, 0);
      if (tx == 0) resetTicks(ticks);
    } else {
      if (ticks.mark == 0) ticks.mark = ticks.count;
      ticks.count++;
    }
    return;
  }
  if ((flags & KEY_STARTED) == 0) return;
  bool asked = (flags & CARRIER_ASKED) != 0;
  if (tx == 0 && !asked) {
    // The start commands must have left the queue before the carrier is requested. The ticks
    // restart here so that the wait below counts from the request.
    if (queueEmpty(works)) {
      ChangeTuneFlags(works, 0, ASK_CARRIER);
      resetTicks(ticks);
    }
  } else if (tx == 0) {
    ticks.count++;
    // The 31st cycle without transmission after the request gives the tune up.
    if (ticks.count >= CARRIER_TICKS) {
      stopFromOutside(works);
      AddErrore(works, ERR_TUNE_ABORTED);
      ChangeTuneFlags(works, KEY_STARTED | CARRIER_ASKED, 0);
    }
  } else if (!asked) {
    resetTicks(ticks);
  }
}

void TrxTuneRequests(Works* works, TrxSendText send) {
  TunerState& tuner = works->tuner;
  unsigned flags = tuner.tuneFlags.load();
  if ((flags & ENDED_SEND_RX) && send(works, "RX;") == 0) {
    unsigned before = ChangeTuneFlags(works, ENDED_SEND_RX, HOLD_OFF);
    trace("SENT ZOL RX;! (0x%x)\n", before);
  }
  flags = tuner.tuneFlags.load();
  if ((flags & ASK_CARRIER) && send(works, "TU120;TX2;") == 0) {
    unsigned before = ChangeTuneFlags(works, ASK_CARRIER, CARRIER_ASKED);
    trace("SENT ZOL TX2;! (0x%x)\n", before);
  }
}
