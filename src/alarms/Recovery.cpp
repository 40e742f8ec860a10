#include "alarms/Recovery.h"

#include "alarms/ErrorList.h"
#include "amp/StartupBurst.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

// Each recovery step runs under the list's mutex as one operation; only
// the remote restart (which starts threads whose errors go into the list)
// runs outside it.
namespace {

void removeTemporaryWarningsLocked(Works* works) {
  VerifyWarningTemporaneiLocked(works);
  ClearTemporaryFlagLocked(works);
}

void resetBiasLocked(Works* works) {
  uint8_t s1 = works->amp.statusFlags[1].load();
  uint8_t s2 = works->amp.statusFlags[2].load();
  // Bit 1 of the first byte or any bit of the second asks for the clear command: s1 0x02 with s2 0
  // is enough, while s2 0x80 can bring the burst below as well.
  if (s2 != 0 || (s1 & 0x02)) {
    IncPNTIn_CMDLinear(LIN_CLEAR_PROTECTION, works);
    trace(">>> ERRORI: RESET Protezione AMPL!\n");
  }
  // After a controller reset the burst goes again, unless the recovery has
  // just queued it: a second one would overflow the ring and lose the
  // protection reset behind it.
  if ((s2 & 0x80) && !StartupBurstPending(works)) InitMicroCmd(works);
  IncPNTIn_CMDLinear(LIN_PROTECT_OFF, works);
  IncPNTIn_CMDLinear(works->amp.ampBypass.load() == 1 ? LIN_AMP_BYPASS_ON : LIN_AMP_BYPASS_OFF, works);
  IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR, works);
}

void verificaLocked(Works* works) {
  int first = ExistAnErrorLocked(works);
  if (first < 0) return;
  trace("FOUND ERR: %d \n", first);
  resetBiasLocked(works);
  VerifyWarningTemporaneiDopoResetBiasLocked(works);
}

void clearDisplayLocked(Works* works) {
  works->alarms.errorFlags.fetch_or(ERR_FLAG_PROTECTION_RESET);
  for (int code : {ERR_TUNE_TIMEOUT, ERR_TUNE_SWR, ERR_TUNE_ABORTED}) DeleteErroreLocked(works, code);
  // The status byte as a character, escaped: a raw control byte (0x02 for
  // a trip, often 0x00) would garble the trace and every reader of it.
  const char status = static_cast<char>(works->amp.statusFlags[1].load());
  trace(" -->reset protezione %s\n", logEscape(std::string_view(&status, 1)).c_str());
}

// Steps 1 to 3 of the main recovery.
void gestErroreLocked(Works* works) {
  trace(">>> ERRORI: GestErrore\n");
  if (ExistErrorLocked(works, ERR_MICRO_RESET)) {
    // The burst is queued before resetBiasLocked runs, whose StartupBurstPending test then guards
    // against a second one.
    InitMicroCmd(works);
    DeleteErroreLocked(works, ERR_MICRO_RESET);
    trace("DELETE Err RESET MICRO\n");
  }
  uint8_t flags = works->alarms.errorFlags.load();
  // Protection wins when both flags are set, and the temporary warnings are then left alone. This
  // branch queues commands and sets the phase; it removes no code and clears no flag.
  if (flags & ERR_FLAG_PROTECTION) {
    trace(">>> ERRORI: ResetBiasCmd\n");
    resetBiasLocked(works);
    works->amp.cmdQueueDrain = 1;
    works->amp.recoveryPhase = 1;
  } else if (flags & ERR_FLAG_TEMPORARY) {
    removeTemporaryWarningsLocked(works);
  } else if (ExistAnErrorLocked(works) >= 0) {
    trace(">>> ERRORI2: VerificaEsistonoErrori\n");
    verificaLocked(works);
  }
}

void gestErroreEnd(Works* works) {
  GestErroreRemote(works);
  works->core.bandRow = -1;
  trace(">>> END GEST ERRORE!! %i\n", -1);
}

}  // namespace

namespace {

bool temperatureStillHigh(int code) {
  return code == ERR_TEMP1_ALARM || code == ERR_TEMP2_ALARM || code == ERR_TEMP1_WARN || code == ERR_TEMP2_WARN;
}

int resetKeyHasErrorsLocked(Works* works) {
  AlarmState& a = works->alarms;
  int count = a.errorCount.load();
  for (int i = 0; i < count; i++)
    if (!temperatureStillHigh(a.activeErrors[i].load())) return 1;
  return 0;
}

}  // namespace

int ResetKeyHasErrors(Works* works) {
  auto lock = LockErrorList(works);
  return resetKeyHasErrorsLocked(works);
}

int GPIO_Errori(Works* works) {
  {
    auto lock = LockErrorList(works);
    // The flags outlive the errors that set them (a fault that went by
    // itself): they are acted on only while the key reads RESET, so the
    // first press after the last error has gone does the key's own job.
    if (resetKeyHasErrorsLocked(works) && works->alarms.errorFlags.load() != 0) {
      trace("----------> 1- ERRORI!!\n");
      gestErroreLocked(works);
      lock.unlock();
      gestErroreEnd(works);
      return 1;
    }
    if (ExistAnErrorLocked(works) < 0) return 0;
  }
  GestErroreRemote(works);
  auto lock = LockErrorList(works);
  if (!resetKeyHasErrorsLocked(works)) {
    trace("----------> 2- ERRORI!!\n");
    return 0;
  }
  trace("----------> 3- ERRORI!!\n");
  verificaLocked(works);
  return 1;
}

void GestErrore(Works* works) {
  {
    auto lock = LockErrorList(works);
    gestErroreLocked(works);
  }
  gestErroreEnd(works);
}

void ResetBiasCmd(Works* works) {
  auto lock = LockErrorList(works);
  resetBiasLocked(works);
}

void GestErroreSerial(Works* works) {
  {
    auto lock = LockErrorList(works);
    clearDisplayLocked(works);
    uint8_t flags = works->alarms.errorFlags.load();
    // Unlike in GestErrore, these steps are not exclusive: with both flags set the list is emptied
    // except for ERR_SERIAL_OPEN, then the temporary flag is cleared, and verificaLocked runs only
    // if a code is left.
    if (flags & ERR_FLAG_PROTECTION) VerifyWarningTemporaneiDopoResetBiasLocked(works);
    if (flags & ERR_FLAG_TEMPORARY) removeTemporaryWarningsLocked(works);
    if (ExistAnErrorLocked(works) >= 0) verificaLocked(works);
  }
  works->core.bandRow = -1;
}

void ClearDisplayError(Works* works) {
  auto lock = LockErrorList(works);
  clearDisplayLocked(works);
}

void VerificaEsistonoErrori(Works* works) {
  auto lock = LockErrorList(works);
  verificaLocked(works);
}

void GestErroreRemote(Works* works) {
  Orsasetup* s = works->setup;
  trace(">>> RESTART REMOTE: %i %i audio %x %x\n", works->core.remoteProbed.load(), works->remote.remoteRestart.load(),
        s->EnableWrite.load(), s->EnableRead.load());
  if (works->core.remoteProbed.load() != 1 || works->remote.remoteRestart.load() != 1) return;
  trace(">>> RESTART REMOTE!\n");
  // Cleared before the starters run, so a later call does not serve the same request again.
  works->remote.remoteRestart = 0;
  // Started outside the list's mutex: a remote thread ending on error adds
  // its error, and its starter may wait for it.
  ThreadStarters& t = works->starters;
  // The settings hold characters: '0' becomes '1' before the matching starter is called, and one
  // already at '1' is not started again.
  if (s->EnableWrite.load() == '0') {
    s->EnableWrite = '1';
    trace("start audio write\n");
    callStarter(t.StartThreadAudioWrite, works);
  }
  if (s->EnableRead.load() == '0') {
    s->EnableRead = '1';
    trace("start audio read\n");
    callStarter(t.StartThreadAudioRead, works);
  }
  if (s->EnableCAT.load() == '0') {
    s->EnableCAT = '1';
    callStarter(t.StartThreadCAT, works);
  }
  if (s->EnableFFT.load() == '0') {
    s->EnableFFT = '1';
    callStarter(t.StartZolReadFFT, works);
  }
}
