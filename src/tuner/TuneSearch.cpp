#include "tuner/TuneSearch.h"

#include <cstdio>
#include <mutex>

#include "alarms/ErrorList.h"
#include "amp/Protection.h"
#include "platform/Log.h"
#include "state/ErrorCodes.h"
#include "state/Works.h"
#include "tuner/TuneControl.h"
#include "tuner/TuneEnd.h"
#include "tuner/TuneLock.h"
#include "tuner/TuneSamples.h"
#include "tuner/TuneProgress.h"
#include "tuner/TuneWord.h"
#include "tuner/PlanSearch.h"

namespace {

constexpr int STEP_MAX = 511;
constexpr int FINE_C_STEPS = 32;
constexpr int FINE_L_STEPS = 5;
constexpr int LOCAL_C_STEPS = 3;
constexpr int LOCAL_L_STEPS = 20;
constexpr int INPUT_POWER_RAW = 30;
constexpr int INPUT_WAITS = 30;
constexpr float CANDIDATE_MAX_SWR = 10.0f;
constexpr uint8_t MSG_WAITING_FOR_TUNE = 0x80;

enum Kind { COARSE, LOCAL, FINE, WIDE, MODEL };

void next(Works* works, int step) { works->tuner.tuneStep = step; }

// C and L go into the word and their fields together, under the busy flag.
void setC(Works* works, int c) {
  TuneLockHold hold(works);
  works->tuner.tuneC = c;
  SetC(works, c);
}

void setL(Works* works, int l) {
  TuneLockHold hold(works);
  works->tuner.tuneL = l;
  SetI(works, l);
}

// The tuner back on the best sample so far (word, network included).
void setBest(Works* works) {
  TuneLockHold hold(works);
  works->tuner.tuneWord = miglioretuneParam.word;
  works->tuner.tuneC = miglioretuneParam.c;
  works->tuner.tuneL = miglioretuneParam.l;
}

// A coarse search's network: C = L = 0 in the given network.
void startNetwork(Works* works, uint32_t modeBit) {
  TuneLockHold hold(works);
  uint32_t word = works->tuner.tuneWord.load();
  works->tuner.tuneWord = (word & ~TUNE_MODE_MASK) | modeBit;
  works->tuner.tuneC = 0;
  works->tuner.tuneL = 0;
  SetC(works, 0);
  SetI(works, 0);
}

int timeoutSamples(Works* works) {
  int index = works->tuner.autoTuneMaxCicli.load();
  // A hand-edited setting outside the menu's five values would index past
  // the table; it counts as the nearest one.
  if (index < 0) index = 0;
  if (index > 4) index = 4;
  return SWRTimeoutCICLI[index];
}

void traceSample(Works* works, bool trip) {
  char line[160];
  snprintf(line, sizeof line, "%d-%d) Err %sSWR %05.2f FWD %05.2f L %04d C %04d T %08x %s", cnttune,
           works->tuner.tuneStep.load(), trip ? "1 " : "0 ", tuneParam.swr, tuneParam.fwd, tuneParam.l, tuneParam.c,
           tuneParam.word, TuneNetworkMark(tuneParam.word));
  // One line each: run together, the records of a search were one line.
  trace("%s\n", line);
}

// The best only, without the history (the bounded local search).
void bestOnly() {
  if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
    miglioretuneParam = tuneParam;
    trace("MIGLIORE:SWR %05.2f L %04d C %04d\n", tuneParam.swr, tuneParam.l, tuneParam.c);
  }
}

bool targetMet(Kind kind, float t, float s) {
  if (kind == MODEL) return false;
  if (kind == WIDE) {
    // As the coarse test with a target; with it off the plan ends the
    // search itself (tuner/WidePlan.h), never on a sample without forward
    // power (which it takes for a very bad one).
    if (!(t > 1.0f) || !(s > 0.01f) || !(s < t)) return false;
    trace("w-ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", s, t);
    return true;
  }
  if (kind == COARSE) {
    if (s < t && s > 0.01f) {
      trace("ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND -> %05.2f!\n", s, t, miglioretuneParam.swr);
      return true;
    }
    return false;
  }
  if (t > 1.0f) {
    if (t > s && s > 0.01f) {
      trace("x-ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", s, t);
      return true;
    }
    return false;
  }
  // Target off: a reading of 1.1 or less ends the search. A reading of 0
  // is no SWR (no forward power: the meters dropped out), not a match.
  if (s <= 1.1f && s > 0.01f) {
    trace("y-ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", s, t);
    return true;
  }
  return false;
}

int evaluate(Works* works, Kind kind) {
  AmpState& amp = works->amp;
  bool trip = (amp.statusFlags[1].load() & 0x02) != 0;
  if (trip) {
    // The link clears the protection before the next call.
    amp.swr = 100.0f;
    works->tuner.tuneState = 2;
  }
  tuneParam = {amp.swr.load(), amp.powerFwd.load(), works->tuner.tuneL.load(), works->tuner.tuneC.load(),
               works->tuner.tuneWord.load()};
  traceSample(works, trip);
  cnttune++;
  tuneSamplesTaken++;
  switch (kind) {
    case COARSE:
      CtrlNuovoTune();
      TuneTableSearchL();
      break;
    case FINE:
    case WIDE:
      CtrlNuovoTune();
      break;
    case LOCAL:
      bestOnly();
      break;
    case MODEL:
      PushTuneHistory();
      break;
  }
  PublishTuneSample(works);
  int ended = 0;
  if (targetMet(kind, works->tuner.swrEscAutoTune.load(), tuneParam.swr)) {
    TuneEnd(works);
    EscAutoTune(works, 1);
    ended = 1;
  }
  VerifyStopAutotune(works);
  // The transmission stopped: the tuner is back on the word before the
  // tune, which no step may move again.
  if (works->tuner.tuneState.load() == 0) ended = 1;
  return ended;
}

// Whole hundredths: the newest sample is worse than the one before it.
bool worseThanBefore() {
  return static_cast<int>(vTuneParam[1].swr * 100.0f) < static_cast<int>(vTuneParam[0].swr * 100.0f);
}

// Fine C up (204, 208) and C down (205, 209).
void fineC(Works* works, int dir, int after) {
  TunerState& tuner = works->tuner;
  if (TuneStepCompleteFine(works)) return;
  int c = tuner.tuneC.load() + dir;
  bool over = worseThanBefore() || c > STEP_MAX || c < 0;
  if (!over) setC(works, c);
  tuner.fineCSteps -= 1;
  if (tuner.fineCSteps.load() < 0 || over) {
    setC(works, starttuneParam.c);
    tuner.fineCSteps = FINE_C_STEPS;
    next(works, after);
  }
}

// Fine L down (206) and up (207): each new L gets its C up and C down.
void fineL(Works* works, int dir) {
  TunerState& tuner = works->tuner;
  if (TuneStepCompleteFine(works)) return;
  int l = tuner.tuneL.load() + dir;
  if (l < 0 || l > STEP_MAX)
    tuner.fineLSteps = 0;
  else
    setL(works, l);
  tuner.fineLSteps -= 1;
  if (tuner.fineLSteps.load() < 0) {
    tuner.fineLSteps = FINE_L_STEPS;
    if (dir < 0) {
      setL(works, starttuneParam.l);
      setC(works, starttuneParam.c);
      next(works, 207);
    } else {
      TuneEnd(works);
      next(works, 210);
    }
    return;
  }
  trace("--- start new C:\n");
  if (dir > 0) setC(works, starttuneParam.c);
  tuner.fineCSteps = FINE_C_STEPS;
  next(works, dir < 0 ? 204 : 208);
}

// 404 and 407: the first coarse sample of a network, C 0 and L 0.
void coarseFirst(Works* works, int after) {
  // When that very sample met the target, the tune has ended with the best
  // applied and stored; moving on to C 1, L 4 would send another word than
  // the one in the tune memory.
  if (TuneStep(works)) return;
  setC(works, 1);
  setL(works, 4);
  next(works, after);
}

// 405 and 408: L through 4..256 for each C of 1, 2, 4 .. 256, 511.
void coarseGrid(Works* works, bool lastNetwork) {
  TunerState& tuner = works->tuner;
  if (TuneStep(works)) return;
  int l = tuner.tuneL.load();
  int c = tuner.tuneC.load();
  if (l <= 255) {
    setL(works, 2 * l);
  } else if (c != STEP_MAX) {
    setC(works, 2 * c == 512 ? STEP_MAX : 2 * c);
    setL(works, 4);
  } else if (!lastNetwork) {
    next(works, 406);
  } else {
    tuner.tuneWaitCount = 0;
    TuneEnd(works);
    next(works, 409);
  }
}

void storeResult(Works* works) { TUNEtableL[TUNE_CANDIDATES + works->tuner.tuneWaitCount.load()] = miglioretuneParam; }

// The bounded local search: C up (451), C down (452), L up (453), L down (454).
void localSearch(Works* works, bool isC, int dir) {
  TunerState& tuner = works->tuner;
  if (TuneStepComplete(works)) {
    storeResult(works);
    next(works, 455);
    return;
  }
  ai32& left = isC ? tuner.fineCSteps : tuner.fineLSteps;
  int v = (isC ? tuner.tuneC.load() : tuner.tuneL.load()) + dir;
  if (v < 0 || v > STEP_MAX)
    left = 0;
  else if (isC)
    setC(works, v);
  else
    setL(works, v);
  left -= 1;
  if (left.load() >= 0) return;
  if (isC && dir > 0) {
    tuner.fineCSteps = LOCAL_C_STEPS;
    setBest(works);
    next(works, 452);
  } else if (isC) {
    setBest(works);
    tuner.fineCSteps = LOCAL_C_STEPS;
    tuner.fineLSteps = LOCAL_L_STEPS;
    next(works, 453);
  } else if (dir > 0) {
    tuner.fineLSteps = LOCAL_L_STEPS;
    setBest(works);
    next(works, 454);
  } else {
    storeResult(works);
    next(works, 455);
  }
}

void nextCandidate(Works* works) {
  TunerState& tuner = works->tuner;
  int k = tuner.tuneWaitCount.load() + 1;
  tuner.tuneWaitCount = k;
  if (k <= 2 && TUNEtableL[k].swr < CANDIDATE_MAX_SWR) {
    miglioretuneParam = TUNEtableL[k];
    TuneEnd(works);
    trace("------------ NEXT TUNE FINE %i L%4d C%4d T %08x:\n ", k, TUNEtableL[k].l, TUNEtableL[k].c,
          TUNEtableL[k].word);
    next(works, 456);
    return;
  }
  SortTuneTab2();
  miglioretuneParam = TUNEtableL[TUNE_CANDIDATES];
  TuneEnd(works);
  trace("------------ END TUNE FINE %i) L%4d C%4d T %08x:\n ", k, miglioretuneParam.l, miglioretuneParam.c,
        miglioretuneParam.word);
  tuner.tuneWaitCount = 0;
  next(works, 457);
}

void clearWaitingMessage(Works* works) {
  works->ui.operatorMsgFlags.fetch_and(static_cast<uint8_t>(~MSG_WAITING_FOR_TUNE));
}

// True when the time-out ended the tune.
bool timedOut(Works* works) {
  if (cnttune <= timeoutSamples(works)) return false;
  trace("%d max cicli-> esco\n", cnttune);
  TuneEnd(works);
  EscAutoTune(works, 0);
  AddErrore(works, works->tuner.swrEscAutoTune.load() > 0.0f ? ERR_TUNE_SWR : ERR_TUNE_TIMEOUT);
  AttivaDisattivaProtezione(works, 1);
  return true;
}

void step(Works* works) {
  TunerState& tuner = works->tuner;
  switch (tuner.tuneStep.load()) {
    // Fine procedure.
    case 200:
      Clr_vTuneParam_fast(works);
      next(works, 201);
      break;
    case 201:
      WaitTune1(works);
      break;
    case 202:
      WaitTune2(works);
      break;
    case 203:
      clearWaitingMessage(works);
      Clr_vTuneParam_fast(works);
      tuner.fineCSteps = FINE_C_STEPS;
      tuner.fineLSteps = FINE_L_STEPS;
      next(works, 204);
      break;
    case 204:
      fineC(works, +1, 205);
      break;
    case 205:
      fineC(works, -1, 206);
      break;
    case 206:
      fineL(works, -1);
      break;
    case 207:
      fineL(works, +1);
      break;
    case 208:
      fineC(works, +1, 209);
      break;
    case 209:
      fineC(works, -1, 207);
      break;
    case 210: {
      int n = tuner.tuneWaitCount.load() + 1;
      tuner.tuneWaitCount = n;
      TuneSleepMs(100);
      if (n >= 6) next(works, 211);
      break;
    }
    case 211:
      EscAutoTune(works, 1);
      break;

    // Complete procedure.
    case 400:
      tuner.tuneWaitCount = 0;
      Clr_vTuneParam(works);
      trace("--------------------  start auto tune bit combination\n");
      next(works, 401);
      break;
    case 401:
      WaitTune1(works);
      break;
    case 402:
      WaitTune2(works);
      break;
    case 403:
    case 406: {
      bool lc = tuner.tuneStep.load() == 403;
      if (lc) clearWaitingMessage(works);
      cnttune = 0;
      startNetwork(works, lc ? TUNE_MODE_LC : TUNE_MODE_CL);
      trace(lc ? "----> A\n" : "----> B\n");
      next(works, lc ? 404 : 407);
      break;
    }
    case 404:
      coarseFirst(works, 405);
      break;
    case 405:
      coarseGrid(works, false);
      break;
    case 407:
      coarseFirst(works, 408);
      break;
    case 408:
      coarseGrid(works, true);
      break;
    case 409:
      TuneSleepMs(100);
      next(works, 410);
      break;
    case 410: {
      {
        // The manual tuning page's labels are drawn from these.
        TuneLockHold hold(works);
        ReadTnePar(works);
      }
      StampaTuneTabL();
      SortTuneTab();
      StampaTuneTabL();
      tuner.tuneWaitCount = 0;
      trace("------------ end tune bit type------------ START FINE:\n ");
      next(works, 450);
      break;
    }
    case 450:
      Clr_vTuneParam_fast(works);
      tuner.fineCSteps = LOCAL_C_STEPS;
      tuner.fineLSteps = LOCAL_L_STEPS;
      next(works, 451);
      break;
    case 451:
      localSearch(works, true, +1);
      break;
    case 452:
      localSearch(works, true, -1);
      break;
    case 453:
      localSearch(works, false, +1);
      break;
    case 454:
      localSearch(works, false, -1);
      break;
    case 455:
      nextCandidate(works);
      break;
    case 456:
      next(works, 450);
      break;
    case 457:
      StampaTuneTabL();
      trace("------------ START TUNE FINE 2 \n ");
      next(works, 200);
      break;
    default:
      if (tuner.tuneStep.load() >= WIDE_STEP_FIRST && tuner.tuneStep.load() <= WIDE_STEP_LAST)
        WideSearchStep(works);
      else if (tuner.tuneStep.load() >= MODEL_STEP_FIRST && tuner.tuneStep.load() <= MODEL_STEP_LAST) ModelSearchStep(works);
      break;
  }
}

}  // namespace

int TuneStep(Works* works) { return evaluate(works, COARSE); }
int TuneStepComplete(Works* works) { return evaluate(works, LOCAL); }
int TuneStepCompleteFine(Works* works) { return evaluate(works, FINE); }
int TuneStepWide(Works* works) { return evaluate(works, WIDE); }
int TuneStepModel(Works* works) { return evaluate(works, MODEL); }

void WaitTune1(Works* works) {
  // Outside work mode 1 the operator keys the carrier himself; in work
  // mode 1 the search waits for the transceiver to transmit.
  if (works->trx.modeWorkIdx.load() == 1 && works->trx.trxTransmitting.load() != 1) return;
  TuneSleepMs(3);
  works->tuner.tuneWaitCount = 3;
  cnttune = 0;
  next(works, works->tuner.tuneStep.load() + 1);
}

void WaitTune2(Works* works) {
  TunerState& tuner = works->tuner;
  TuneSleepMs(10);
  int stepNow = tuner.tuneStep.load();
  if (works->amp.rawIn.load() > INPUT_POWER_RAW) {
    tuner.tuneWaitCount -= 1;
    if (tuner.tuneWaitCount.load() == 0) next(works, stepNow + 1);
  }
  cnttune++;
  if (cnttune > INPUT_WAITS) {
    trace("ERRORE TUNE PWR IN!!!\n ");
    next(works, 211);
  }
  trace("wait tune... %i (%i)\n ", cnttune, tuner.tuneWaitCount.load());
  works->ui.operatorMsgFlags.fetch_or(MSG_WAITING_FOR_TUNE);
}

void TuneTask(Works* works) {
  std::lock_guard<std::recursive_mutex> search(TuneSearchLock());
  // A tune cut short from the keys while this call waited for the lock.
  if (works->tuner.tuneState.load() == 0) return;
  // The start commands go out before the first step.
  if (works->amp.cmdQueueDrain.load() != 0) return;
  if (timedOut(works)) return;
  step(works);
}
