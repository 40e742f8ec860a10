#include "tuner/WorkMode.h"

#include "alarms/ErrorList.h"
#include "state/AmpCodes.h"
#include "state/CmdRing.h"
#include "state/Works.h"

const char* const MODEwork[3] = {"Generic", "KVTZOL", " FT-817"};

namespace {

// Error of the EXT IO link, meaningless once the link is off.
constexpr int ERR_EXTIO_LINK = 8;

// One atomic step from `from` to `to`; true when this call made it.
bool flip(achar& flag, char from, char to) { return flag.compare_exchange_strong(from, to); }

}  // namespace

void SetModeWorkIDX(Works* works) {
  Orsasetup* s = works->setup;
  switch (works->trx.modeWorkIdx.load()) {
    case 1:
      if (flip(s->serialLinkEnable, '0', '1')) callStarter(works->starters.StartThreadZOL, works);
      flip(s->catSerialEnable, '1', '0');
      break;
    case 2:
      if (flip(s->catSerialEnable, '0', '1')) callStarter(works->starters.StartThreadCATserial, works);
      if (flip(s->serialLinkEnable, '1', '0')) DeleteErrore(works, ERR_EXTIO_LINK);
      break;
    case 0:
      if (flip(s->serialLinkEnable, '1', '0')) DeleteErrore(works, ERR_EXTIO_LINK);
      flip(s->catSerialEnable, '1', '0');
      break;
    default:
      break;
  }
  IncPNTIn_CMDLinear(LIN_SET_GENERAL, works);
}
