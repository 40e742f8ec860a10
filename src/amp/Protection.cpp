/*
 * Only queues codes, so protection is not yet in force on return; switching it off leaves the
 * attenuator setting alone.
 */
#include "amp/Protection.h"

#include "platform/Log.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"

void AttivaDisattivaProtezione(Works* works, int on) {
  if (on == 1) {
    IncPNTIn_CMDLinear(LIN_PROTECT_ON, works);
    IncPNTIn_CMDLinear(LIN_SET_ATTENUATOR_MAX, works);
    trace("PROTEZIONE ON -------------\n");
  } else {
    IncPNTIn_CMDLinear(LIN_PROTECT_OFF, works);
    trace("PROTEZIONE OFF -------------\n");
  }
}
