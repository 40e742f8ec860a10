// Module-level values shared outside the record: live values of a few
// settings, the meter scale sizes, the amplifier link's state word, and the
// start-up unit's counters. Each has one writer; they are atomic because
// other threads read them.
#pragma once

#include "state/Types.h"

// Peak power meter: averaging factor, decrement step (W), decrement
// interval (cycles), hold time (ms).
extern ai32 fattoremedia;
extern af64 PeakDecrement;
extern ai32 PeakDecrementTime;
extern ai32 TimerPeakSec;
// Long-press time of the buttons, seconds.
extern af64 TIME_LONG_PRESS;

// Scale steps of the meters.
extern ai32 number_ofStep_meter_FWD;
extern ai32 number_ofStep_meter_REFL;
extern ai32 number_ofStep_meter_SWR;
extern ai32 number_ofStep_meter_PW;

// The amplifier link's current state, and the milliseconds its answer has
// been awaited since the last send (0 right after it).
extern ai32 linearProcessStatus;
extern ai32 counterrortimeout;

// Seconds of the start-up wait, counted down on the splash; 1 while the
// splash thread may run.
extern ai32 waitZOL;
extern ai32 startInitThread;

// Editing cursors of the network addresses.
extern ai32 CntIP, CntDNS, CntNetMask, CntGateway;
