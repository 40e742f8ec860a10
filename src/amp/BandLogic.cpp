#include "amp/BandLogic.h"

#include "state/AmpCodes.h"
#include "state/CmdRing.h"

// With no calibration rows loaded (all that exists so far) the lookup
// keeps the default thresholds and sends them once.
void SearchCambioSoglie_TS(Works* works) { IncPNTIn_CMDLinear(LIN_SET_THRESHOLDS, works); }
