#include "alarms/Recovery.h"

#include "alarms/ErrorList.h"
#include "amp/StartupBurst.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

namespace {

void removeTemporaryWarnings(Works* works) {
  VerifyWarningTemporanei(works);
  works->alarms.errorFlags.fetch_and(static_cast<uint8_t>(~ERR_FLAG_TEMPORARY));
}

}  // namespace

int GPIO_Errori(Works* works) {
  if (works->alarms.errorFlags.load() != 0) {
    trace("----------> 1- ERRORI!!\n");
    GestErrore(works);
    return 1;
  }
  if (ExistAnError(works) < 0) return 0;
  GestErroreRemote(works);
  int first = ExistAnError(works);
  if (first == ERR_TEMP1_ALARM || first == ERR_TEMP2_ALARM || first == ERR_TEMP1_WARN || first == ERR_TEMP2_WARN) {
    trace("----------> 2- ERRORI!!\n");
    return 0;
  }
  trace("----------> 3- ERRORI!!\n");
  VerificaEsistonoErrori(works);
  return 1;
}

void GestErrore(Works* works) {
  trace(">>> ERRORI: GestErrore\n");
  if (ExistError(works, ERR_MICRO_RESET)) {
    InitMicroCmd(works);
    DeleteErrore(works, ERR_MICRO_RESET);
    trace("DELETE Err RESET MICRO\n");
  }
  uint8_t flags = works->alarms.errorFlags.load();
  if (flags & ERR_FLAG_PROTECTION) {
    trace(">>> ERRORI: ResetBiasCmd\n");
    ResetBiasCmd(works);
    works->amp.cmdQueueDrain = 1;
    works->amp.recoveryPhase = 1;
  } else if (flags & ERR_FLAG_TEMPORARY) {
    removeTemporaryWarnings(works);
  } else if (ExistAnError(works) >= 0) {
    trace(">>> ERRORI2: VerificaEsistonoErrori\n");
    VerificaEsistonoErrori(works);
  }
  GestErroreRemote(works);
  works->core.bandRow = -1;
  trace(">>> END GEST ERRORE!! %i\n", -1);
}

void ResetBiasCmd(Works* works) {
  uint8_t s1 = works->amp.statusFlags[1].load();
  uint8_t s2 = works->amp.statusFlags[2].load();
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

void GestErroreSerial(Works* works) {
  ClearDisplayError(works);
  uint8_t flags = works->alarms.errorFlags.load();
  if (flags & ERR_FLAG_PROTECTION) VerifyWarningTemporaneiDopoResetBias(works);
  if (flags & ERR_FLAG_TEMPORARY) removeTemporaryWarnings(works);
  if (ExistAnError(works) >= 0) VerificaEsistonoErrori(works);
  works->core.bandRow = -1;
}

void ClearDisplayError(Works* works) {
  works->alarms.errorFlags.fetch_or(ERR_FLAG_PROTECTION_RESET);
  for (int code : {ERR_TUNE_TIMEOUT, ERR_TUNE_SWR, ERR_TUNE_ABORTED}) DeleteErrore(works, code);
  trace(" -->reset protezione %c\n", static_cast<char>(works->amp.statusFlags[1].load()));
}

void VerificaEsistonoErrori(Works* works) {
  int first = ExistAnError(works);
  if (first < 0) return;
  trace("FOUND ERR: %d \n", first);
  ResetBiasCmd(works);
  VerifyWarningTemporaneiDopoResetBias(works);
}

void GestErroreRemote(Works* works) {
  Orsasetup* s = works->setup;
  trace(">>> RESTART REMOTE: %i %i audio %x %x\n", works->core.remoteProbed.load(), works->remote.remoteRestart.load(),
        s->EnableWrite.load(), s->EnableRead.load());
  if (works->core.remoteProbed.load() != 1 || works->remote.remoteRestart.load() != 1) return;
  trace(">>> RESTART REMOTE!\n");
  works->remote.remoteRestart = 0;
  // Started outside the list's mutex: a remote thread ending on error adds
  // its error, and its starter may wait for it.
  ThreadStarters& t = works->starters;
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
