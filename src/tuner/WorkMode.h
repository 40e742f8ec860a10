// The work mode (interface) says where the operating frequency comes from
// and so which transceiver link runs: 0 generic (the amplifier's own
// counter), 1 the maker's transceiver on the EXT IO link, 2 an FT-817 on
// the CAT sensing link; -1 none yet.
#pragma once

struct Works;

// Interface names by work mode.
extern const char* const MODEwork[3];

// Applies works->trx.modeWorkIdx: switches the two link flags of the
// settings record (starting the link that goes on; the one that goes off
// ends by itself) and queues LIN_SET_GENERAL.
void SetModeWorkIDX(Works* works);
