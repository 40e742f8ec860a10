/*
 * Queues the start-up commands in the order they are to be sent, and detects a waiting burst by
 * its first code.
 */
#include "amp/StartupBurst.h"

#include "amp/BandLogic.h"
#include "amp/LinQueue.h"
#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

void InitMicroCmd(Works* works) {
  trace("Init CRT ... ");
  for (int code : {LIN_READ_VERSION, LIN_READ_EE0, LIN_READ_EE1, LIN_READ_EE2, LIN_READ_EE3, LIN_PROTECT_OFF})
    IncPNTIn_CMDLinear(code, works);
  works->amp.thresholdRow = -1;
  SearchCambioSoglie_TS(works);
  // The burst's fan command asks for full speed.
  works->amp.fanPercent = 100;
  // Noted as sent too, so the thermal control compares its next step with 100 and does not repeat
  // the command unless forced.
  works->amp.fanPercentSent = 100;
  for (int code :
       {LIN_SET_FAN, LIN_SET_AN, LIN_SELECT_ANTENNA, LIN_SET_FREQ_SENSE, LIN_SET_TUNE, LIN_SET_PROTECTION_PARAMS,
        LIN_SET_GENERIC_MODE, LIN_READ_GENERAL, LIN_CLEAR_PROTECTION, LIN_MICRO_RESET_OFF, LIN_SET_MULTIPLIER})
    IncPNTIn_CMDLinear(code, works);
}

// Turns false once the first code is taken, even while the rest still wait.
bool StartupBurstPending(Works* works) {
  int codes[CMD_QUEUE_SLOTS];
  int n = CopyQueuedCmds(works, codes, CMD_QUEUE_SLOTS);
  for (int i = 0; i < n && i < CMD_QUEUE_SLOTS; i++)
    if (codes[i] == LIN_READ_VERSION) return true;
  return false;
}
